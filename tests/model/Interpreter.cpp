/*
 * Plays a scripted program of operations against an ITarget and records what can be observed as
 * lines of text, so two targets given the same program can be compared by their traces. Run feeds
 * the host's operations to RunOp, which calls the target. The target calls back through Heard,
 * Startup, Shutdown, Method, Completed and Unloaded while that call is still under way. Four of
 * these callbacks may run a script whose operations go through RunOp again, so control nests, and
 * m_nDepth follows the nesting. The flags m_bUnloading and m_bDraining and the counter m_nMethods
 * tell nested steps what surrounds them, and must be put back once the surrounding call returns.
 */
#include "model/Interpreter.h"

#include <algorithm>

namespace model {

namespace {

// The most Post operations let through in one drain. Without a bound, a listener that posts the
// event it listens for could keep a single drain busy for as long as its scripts last.
constexpr int kDrainPosts = 3;

Text Ascii(const std::string& s) { return Text(s.begin(), s.end()); }

// Anything outside ASCII becomes a question mark, so two different names can look alike in a
// trace.
std::string Narrow(const Text& t) {
    std::string s;
    for (IAPP_interface::WChar c : t) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
}

std::string Num(uintptr_t v) { return std::to_string(static_cast<unsigned long long>(v)); }

}  // namespace

// Names without a case of their own come back as empty text, so the result alone can't tell a null
// name from an empty one; IsNull makes that distinction.
Text NameValue(int name) {
    switch (name) {
    case kN0:
        return Ascii("n0");
    case kN1:
        return Ascii("n1");
    case kN2:
        return Ascii("n2");
    case kServiceName:
        return Ascii("core_eventmagr");
    case kLongName:
        return Text(70, IAPP_interface::WChar('x'));
    default:
        return Text();
    }
}

bool IsNull(int name) { return name == kNullName; }

void Interpreter::Line(const std::string& text) { m_Trace.push_back(Indent() + text); }

Trace Interpreter::Run(ITarget& target) {
    m_pTarget = &target;
    m_Trace.clear();
    if (!target.LoadCore()) {
        Line("host: the core module does not load");
        return m_Trace;
    }
    bool loaded = true;
    for (const Op& op : m_Program.host) {
        if (op.kind == OpKind::LoadCore) {
            // A load while the core is loaded leaves no line in the trace and never reaches the
            // target, which keeps loads and unloads paired.
            if (loaded) continue;
            Line("host: load-core");
            loaded = target.LoadCore();
            if (!loaded) Line("  -> failed");
            continue;
        }
        // After an unload, or a load that failed, host operations are dropped without a trace line
        // until a later LoadCore succeeds.
        if (!loaded) continue;
        RunOp(kHost, op);
        if (op.kind == OpKind::UnloadCore) loaded = false;
    }
    if (loaded) RunOp(kHost, Op{OpKind::UnloadCore});
    // Where the core keeps itself loaded, the host ends it through the
    // destroy it kept from before the unload; the module leaves once that
    // has returned. Should it stay all the same, the host takes it once more
    // to end it tidily.
    if (target.CoreStillLoaded()) {
        Line("host: the core module stays loaded; destroy through the kept export");
        // This destroy doesn't pass through RunOp, so the flag that silences scripts and the
        // sorted flush of held back lines are handled here by hand.
        m_bUnloading = true;
        target.DestroyUnloaded();
        m_bUnloading = false;
        std::sort(m_Unloaded.begin(), m_Unloaded.end());
        for (const std::string& line : m_Unloaded) m_Trace.push_back(line);
        m_Unloaded.clear();
    }
    if (target.CoreStillLoaded()) {
        Line("host: the core module stays loaded");
        if (target.LoadCore()) {
            RunOp(kHost, Op{OpKind::Destroy});
            RunOp(kHost, Op{OpKind::UnloadCore});
            if (target.CoreStillLoaded()) Line("host: the core module still stays loaded");
        }
    }
    m_pTarget = nullptr;
    return m_Trace;
}

void Interpreter::RunOp(int actor, const Op& op) {
    ITarget& t = *m_pTarget;
    // Remembers where this operation's line lands, so the end of the method can tell whether
    // anything was traced below it.
    const size_t at = m_Trace.size();
    Line(OwnerName(actor) + ": " + FormatOp(op));
    ++m_nDepth;
    std::string r;
    std::string found;
    const auto result = [&](int32_t v) { r = std::to_string(v); };
    const bool hostOnly = op.kind == OpKind::Pump || op.kind == OpKind::UnloadCore || op.kind == OpKind::LoadCore;
    // The depth was raised just above, so 1 means an operation taken straight from the host's
    // list. One run from a hook's script sees at least 2 and is skipped, which keeps Pump from
    // nesting.
    if (hostOnly && (actor != kHost || m_nDepth != 1)) {
        r = "skipped: the host's own step";
    } else {
        switch (op.kind) {
        case OpKind::Register:
            // The trace shows a running number in place of a pointer, which would differ from run
            // to run. Only successful registrations take a number, so a target has to count its
            // handles in the same way for Unregister to mean the same entry.
            if (t.Register(op.a, actor, op.b)) r = "h" + std::to_string(m_nHandles++);
            else r = "null";
            break;
        case OpKind::Unregister:
            if (op.a >= m_nHandles) r = "skipped: no such handle yet";
            else result(t.Unregister(op.a));
            break;
        case OpKind::Query: {
            const int32_t v = t.Query(op.a, op.b != 0, found);
            r = std::to_string(v) + (v == 0 ? " " + found : "");
            break;
        }
        case OpKind::Call: {
            const int32_t v = t.Call(op.a, found);
            r = std::to_string(v) + (v == 0 ? " " + found : "");
            break;
        }
        case OpKind::Fire:
            result(t.Fire(static_cast<uint32_t>(op.a), static_cast<uintptr_t>(op.b), static_cast<uintptr_t>(op.c),
                          op.d));
            break;
        case OpKind::Post: {
            if (m_bDraining && m_nDrainPosts >= kDrainPosts) {
                r = "skipped: enough posts from this drain";
                break;
            }
            // Counted before the target answers, so a refused post uses up the allowance too.
            if (m_bDraining) ++m_nDrainPosts;
            const int32_t v = t.Post(static_cast<uint32_t>(op.a), static_cast<uintptr_t>(op.b),
                                     static_cast<uintptr_t>(op.c), op.d != 0);
            if (v == 0) ++m_nAccepted;
            result(v);
            break;
        }
        case OpKind::Subscribe:
        case OpKind::Unsubscribe:
            // A negative owner skips the image test; for the others the listener object lives in
            // an image that must be loaded before it may be handed over.
            if (op.b >= 0 && !t.Exists(op.b, op.c)) r = "skipped: its image is not loaded";
            else if (op.kind == OpKind::Subscribe) result(t.Subscribe(op.a, op.b, op.c));
            else result(t.Unsubscribe(op.b, op.c));
            break;
        case OpKind::Load:
            result(t.Load(op.a));
            break;
        case OpKind::Unload:
            // A method runs in the plug-in's code, which no core call guards:
            // freeing it under the method's feet is the caller's fault.
            if (m_nMethods > 0) r = "skipped: inside a method";
            else result(t.Unload(op.a));
            break;
        case OpKind::AddRecord:
            result(t.AddRecord(op.a, op.b, op.c != 0));
            break;
        case OpKind::RemoveRecord:
            result(t.RemoveRecord(op.a));
            break;
        case OpKind::FindRecord: {
            const int32_t v = t.FindRecord(op.a, found);
            r = std::to_string(v) + (v == 0 ? " " + found : "");
            break;
        }
        case OpKind::Destroy:
            if (m_nMethods > 0) {
                r = "skipped: inside a method";
            } else {
                t.Destroy();
                r = "done";
            }
            break;
        case OpKind::Pump:
            Pump();
            r = "done";
            break;
        case OpKind::UnloadCore:
            // The core's static destruction runs in the system's loader:
            // listeners and plug-ins are told, but run no scripts there.
            m_bUnloading = true;
            t.UnloadCore();
            m_bUnloading = false;
            // glibc defers plug-ins' unloads made during another unload, so
            // their order there is not the core's to keep.
            std::sort(m_Unloaded.begin(), m_Unloaded.end());
            for (const std::string& line : m_Unloaded) m_Trace.push_back(line);
            m_Unloaded.clear();
            r = "done";
            break;
        case OpKind::LoadCore:
            r = "skipped: loaded already";
            break;
        }
    }
    --m_nDepth;
    // With nothing traced in between, the result joins the operation's own line, as in "... -> 0".
    // Otherwise it gets a line of its own after the nested ones, so the trace shows what happened
    // before the call returned.
    if (m_Trace.size() == at + 1) m_Trace[at] += " -> " + r;
    else Line("  -> " + r);
}

void Interpreter::Pump() {
    // Posted events come in the order of posting; a marker posted last is
    // done once all before it are. Whatever was posted meanwhile needs
    // another round.
    for (int round = 0; round < 64; ++round) {
        const int before = m_nAccepted;
        const uintptr_t serial = m_nMarkers++;
        Line("marker " + Num(serial));
        // The marker goes straight to the target, so the limit on posts in a drain doesn't apply
        // to it and it has to be added to m_nAccepted here.
        if (m_pTarget->Post(kMarkerEvent, serial, 0, true) != 0) {
            Line("the marker was refused");
            return;
        }
        ++m_nAccepted;
        m_bDraining = true;
        m_nDrainPosts = 0;
        const bool done = m_pTarget->DrainUntilMarker(serial);
        m_bDraining = false;
        if (!done) {
            Line("the marker never came");
            return;
        }
        // Only the marker was accepted in this round, so nothing is left waiting. If the count was
        // 5 before and a listener posted twice during the drain, it is now 8 rather than 6, and
        // another round follows.
        if (m_nAccepted == before + 1) return;
    }
}

// The first run of a hook takes its first script, the second run the next, and once they are used
// up the hook does nothing and leaves the result as the caller set it. The count moves on before
// the script runs, so a hook that sets itself off again gets the following script, and the
// recursion ends.
void Interpreter::RunScript(int actor, const HookKey& key, int32_t* result) {
    auto it = m_Program.hooks.find(key);
    if (it == m_Program.hooks.end()) return;
    size_t& used = m_Runs[key];
    if (used >= it->second.scripts.size()) return;
    const Script& script = it->second.scripts[used++];
    if (result) *result = script.result;
    for (const Op& op : script.ops) RunOp(actor, op);
}

void Interpreter::Heard(int owner, int index, const HeardEvent& e) {
    std::string line = ListenerName(owner, index) + " hears " + std::to_string(e.id) + " (" + Num(e.p1) + ", ";
    line += e.hasName ? "\"" + Narrow(e.name) + "\")" : Num(e.p2) + ")";
    Line(line);
    if (m_bUnloading) return;
    const HookKey key{HookKind::Listener, owner, index};
    auto it = m_Program.hooks.find(key);
    // Tested before RunScript, so an event other than the trigger is traced but doesn't use up a
    // script.
    if (it == m_Program.hooks.end() || it->second.trigger != e.id) return;
    ++m_nDepth;
    RunScript(owner, key, nullptr);
    --m_nDepth;
}

int32_t Interpreter::Startup(int file) {
    const size_t at = m_Trace.size();
    Line(OwnerName(file) + ": Dll_Startup");
    // Stands when there is no script left to run or the core is being unloaded: the start then
    // reports 0.
    int32_t result = 0;
    if (!m_bUnloading) {
        ++m_nDepth;
        RunScript(file, HookKey{HookKind::Startup, file, 0}, &result);
        --m_nDepth;
    }
    if (m_Trace.size() == at + 1) m_Trace[at] += " -> " + std::to_string(result);
    else Line("  -> " + std::to_string(result));
    return result;
}

void Interpreter::Shutdown(int file) {
    Line(OwnerName(file) + ": Dll_Shutdown");
    if (m_bUnloading) return;
    ++m_nDepth;
    RunScript(file, HookKey{HookKind::Shutdown, file, 0}, nullptr);
    --m_nDepth;
}

void Interpreter::Method(int owner, int index) {
    Line(ObjectName(owner, index) + " called");
    if (m_bUnloading) return;
    ++m_nDepth;
    // A counter rather than a flag, because a method's script may call another method, and Unload
    // and Destroy must stay barred until the outermost one has returned.
    ++m_nMethods;
    RunScript(owner, HookKey{HookKind::Method, owner, index}, nullptr);
    --m_nMethods;
    --m_nDepth;
}

void Interpreter::Completed(int32_t stage, uint32_t id, uintptr_t p1, uintptr_t p2) {
    Line("callback " + std::to_string(stage) + " (" + std::to_string(id) + ", " + Num(p1) + ", " + Num(p2) + ")");
    // Keeps one more than the highest marker serial completed, so serial 0 gives 1 and zero can
    // mean none yet. A late completion of an older marker can't lower it.
    if (stage == 1 && id == kMarkerEvent && p1 + 1 > m_nMarkersDone) m_nMarkersDone = p1 + 1;
}

void Interpreter::Unloaded(int file) {
    const std::string line = OwnerName(file) + " unloaded";
    // Held back lines take their indentation now, at the depth where the unload was reported;
    // whoever set the flag sorts them and adds them to the trace afterwards.
    if (m_bUnloading) m_Unloaded.push_back(Indent() + line);
    else Line(line);
}

}  // namespace model
