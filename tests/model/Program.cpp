/*
 * Turns programs into text and back, and makes new ones from a stream of choices. A program is a
 * list of host operations plus scripts kept per hook, one script for each run of that hook.
 * FormatProgram and ParseProgram share the same word tables, so text written by one can be read by
 * the other, which the reports and the round-trip test rely on. Generate draws everything through
 * Choices, either a seeded generator or a fuzzer's bytes, so the same source and options give the
 * same program as long as the draws keep their order.
 */
#include "model/Program.h"

#include <sstream>

namespace model {

namespace {

// The position is the path number held in an Op, and the weights in Gen::Path follow the same
// order. Each primed spelling stands right after its plain one, which the generator uses to get
// from one to the other. ParseOp splits at blanks and ParseProgram at semicolons, so no entry may
// contain either.
const char* const kPathNames[kPaths] = {"a", "a'", "b", "b'", "c", "c'", "missing", "nostartup", "empty", "null"};
// The quotes are part of the word that is written and matched: n0 without them is an unknown name,
// and null without them is an entry of its own.
const char* const kNameTexts[kNames] = {"\"n0\"", "\"n1\"", "\"n2\"", "\"\"", "\"core_eventmagr\"", "long", "null"};

struct KindName {
    OpKind kind;
    const char* text;
};
const KindName kKinds[] = {
    {OpKind::Register, "register"}, {OpKind::Unregister, "unregister"}, {OpKind::Query, "query"},
    {OpKind::Call, "call"},         {OpKind::Fire, "fire"},             {OpKind::Post, "post"},
    {OpKind::Subscribe, "subscribe"}, {OpKind::Unsubscribe, "unsubscribe"}, {OpKind::Load, "load"},
    {OpKind::Unload, "unload"},     {OpKind::AddRecord, "add"},         {OpKind::RemoveRecord, "remove"},
    {OpKind::FindRecord, "find"},   {OpKind::Destroy, "destroy"},       {OpKind::Pump, "pump"},
    {OpKind::UnloadCore, "unload-core"}, {OpKind::LoadCore, "load-core"},
};

const char* KindText(OpKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.text;
    // No table entry has this text, so a kind left out of kKinds would still print, but ParseOp
    // would refuse it.
    return "?";
}

bool IsTwoSpelling(int path) { return path == kPathA2 || path == kPathB2 || path == kPathC2; }

// The path sits in a different operand by kind: a for load and unload, b for add, where a is the
// name.
bool OpUsesTwoSpellings(const Op& op) {
    switch (op.kind) {
    case OpKind::Load:
    case OpKind::Unload:
        return IsTwoSpelling(op.a);
    case OpKind::AddRecord:
        return IsTwoSpelling(op.b);
    default:
        return false;
    }
}

// Parsing of the text that FormatOp writes.
int IndexOf(const char* const* table, int n, const std::string& word) {
    for (int i = 0; i < n; ++i)
        if (word == table[i]) return i;
    return -1;
}

// Fills the owner and index pair that ListenerName prints: HL1 gives the host and 1, b.L0 gives
// file b and 0. The word null gives owner -1, which callers that need a real listener must refuse
// themselves. Indices are a single digit, so the listener counts cannot go past ten in this form.
bool ParseListener(const std::string& word, int& owner, int& index) {
    if (word == "null") {
        owner = -1;
        index = 0;
        return true;
    }
    if (word.size() == 3 && word[0] == 'H' && word[1] == 'L' && word[2] >= '0' && word[2] < '0' + kHostListeners) {
        owner = kHost;
        index = word[2] - '0';
        return true;
    }
    if (word.size() == 4 && word[0] >= 'a' && word[0] <= 'c' && word.substr(1, 2) == ".L" && word[3] >= '0' &&
        word[3] < '0' + kFileListeners) {
        owner = kFileA + (word[0] - 'a');
        index = word[3] - '0';
        return true;
    }
    return false;
}

bool ParseOwner(const std::string& word, int& owner) {
    if (word == "host") {
        owner = kHost;
        return true;
    }
    if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'c') {
        owner = kFileA + (word[0] - 'a');
        return true;
    }
    return false;
}

// std::stoi throws on a word without a leading number and on one out of range, and both become
// false. It also stops quietly at the first other character, so the count of used characters is
// compared: 5x uses one of two and is refused.
bool ToInt(const std::string& word, int& out) {
    try {
        size_t used = 0;
        out = std::stoi(word, &used);
        return used == word.size();
    } catch (...) {
        return false;
    }
}

// Reads one operation, the inverse of FormatOp. A false return with the error still empty means
// there was no word at all, which ParseProgram takes as a blank piece and skips; any real failure
// must therefore set the error.
bool ParseOp(std::istringstream& in, Op& op, std::string* error) {
    std::string word;
    if (!(in >> word)) return false;
    bool known = false;
    for (const KindName& k : kKinds)
        if (word == k.text) {
            // Starts from a fresh Op, so operands that the text does not mention keep their
            // defaults.
            op = Op{k.kind};
            known = true;
        }
    if (!known) {
        *error = "unknown operation " + word;
        return false;
    }
    std::vector<std::string> args;
    while (in >> word) args.push_back(word);
    // The lambdas below index args directly, so need has to come first in each condition. It
    // checks a minimum only: further words are ignored.
    auto need = [&](size_t n) {
        if (args.size() >= n) return true;
        *error = std::string("too few arguments for ") + KindText(op.kind);
        return false;
    };
    auto name = [&](size_t i, int& out) {
        out = IndexOf(kNameTexts, kNames, args[i]);
        if (out < 0) *error = "unknown name " + args[i];
        return out >= 0;
    };
    auto path = [&](size_t i, int& out) {
        out = IndexOf(kPathNames, kPaths, args[i]);
        if (out < 0) *error = "unknown path " + args[i];
        return out >= 0;
    };
    auto number = [&](size_t i, int& out) {
        if (ToInt(args[i], out)) return true;
        *error = "not a number: " + args[i];
        return false;
    };
    switch (op.kind) {
    case OpKind::Register:
        if (!need(2) || !name(0, op.a)) return false;
        // Object 2 stands for null, next to own0 and own1. In the error returns the comma operator
        // sets the message and then yields false.
        if (args[1] == "null") op.b = 2;
        else if (args[1] == "own0" || args[1] == "own1") op.b = args[1][3] - '0';
        else return *error = "unknown object " + args[1], false;
        return true;
    case OpKind::Unregister:
        if (!need(1)) return false;
        // The handle number is stored by ToInt inside the condition, which is why the last
        // accepted branch is empty: h3 puts 3 in a. A negative number such as h-1 is refused.
        if (args[0] == "null") op.a = kHandleNull;
        else if (args[0] == "bogus") op.a = kHandleBogus;
        else if (args[0].size() > 1 && args[0][0] == 'h' && ToInt(args[0].substr(1), op.a) && op.a >= 0) {
        } else return *error = "unknown handle " + args[0], false;
        return true;
    case OpKind::Query:
        if (!need(1) || !name(0, op.a)) return false;
        op.b = args.size() > 1 && args[1] == "nullout";
        return true;
    case OpKind::Call:
    case OpKind::RemoveRecord:
    case OpKind::FindRecord:
        return need(1) && name(0, op.a);
    case OpKind::Fire:
        // The word order is a fixed marker in fourth place: fire 5 2 1 order 1 gives a=5, b=2,
        // c=1, d=1.
        return need(5) && number(0, op.a) && number(1, op.b) && number(2, op.c) && args[3] == "order" &&
               number(4, op.d);
    case OpKind::Post:
        if (!need(4) || !number(0, op.a) || !number(1, op.b) || !number(2, op.c)) return false;
        op.d = args[3] == "cb";
        return true;
    case OpKind::Subscribe:
        if (!need(2) || !number(0, op.a)) return false;
        // The owner goes to b and the index to c, the same places unsubscribe uses, so a stays
        // free for the number in front.
        if (!ParseListener(args[1], op.b, op.c)) return *error = "unknown listener " + args[1], false;
        return true;
    case OpKind::Unsubscribe:
        if (!need(1)) return false;
        if (!ParseListener(args[0], op.b, op.c)) return *error = "unknown listener " + args[0], false;
        return true;
    case OpKind::Load:
    case OpKind::Unload:
        return need(1) && path(0, op.a);
    case OpKind::AddRecord:
        if (!need(2) || !name(0, op.a) || !path(1, op.b)) return false;
        op.c = args.size() > 2 && args[2] == "unterminated";
        return true;
    // The kinds that end here are complete with their word alone.
    default:
        return true;
    }
}

}  // namespace

std::string OwnerName(int owner) { return owner == kHost ? "host" : std::string(1, char('a' + owner - kFileA)); }

// The negative owner has to be caught before OwnerName, which would compute a letter from it.
std::string ListenerName(int owner, int index) {
    if (owner < 0) return "null";
    if (owner == kHost) return "HL" + std::to_string(index);
    return OwnerName(owner) + ".L" + std::to_string(index);
}

std::string ObjectName(int owner, int index) {
    if (owner == kHost) return "H" + std::to_string(index);
    return OwnerName(owner) + ".O" + std::to_string(index);
}

std::string PathName(int path) { return path >= 0 && path < kPaths ? kPathNames[path] : "?"; }
std::string NameText(int name) { return name >= 0 && name < kNames ? kNameTexts[name] : "?"; }

// What is written here must stay readable by ParseOp: a new operand or word needs a change in
// both. Example: Subscribe with a=3, b=kHost, c=0 becomes subscribe 3 HL0.
std::string FormatOp(const Op& op) {
    std::string s = KindText(op.kind);
    const auto num = [](int v) { return " " + std::to_string(v); };
    switch (op.kind) {
    case OpKind::Register:
        return s + " " + NameText(op.a) + (op.b == 2 ? " null" : " own" + std::to_string(op.b));
    case OpKind::Unregister:
        return s + (op.a == kHandleNull ? " null" : op.a == kHandleBogus ? " bogus" : " h" + std::to_string(op.a));
    case OpKind::Query:
        return s + " " + NameText(op.a) + (op.b ? " nullout" : "");
    case OpKind::Call:
    case OpKind::RemoveRecord:
    case OpKind::FindRecord:
        return s + " " + NameText(op.a);
    case OpKind::Fire:
        return s + num(op.a) + num(op.b) + num(op.c) + " order" + num(op.d);
    case OpKind::Post:
        return s + num(op.a) + num(op.b) + num(op.c) + (op.d ? " cb" : " nocb");
    case OpKind::Subscribe:
        return s + num(op.a) + " " + ListenerName(op.b, op.c);
    case OpKind::Unsubscribe:
        return s + " " + ListenerName(op.b, op.c);
    case OpKind::Load:
    case OpKind::Unload:
        return s + " " + PathName(op.a);
    case OpKind::AddRecord:
        return s + " " + NameText(op.a) + " " + PathName(op.b) + (op.c ? " unterminated" : "");
    default:
        return s;
    }
}

namespace {
// Writes the part before the colon. The run must be a valid index into the hook's scripts, since a
// startup also prints the result of that run.
std::string HookHead(const HookKey& key, const Hook& hook, size_t run) {
    const std::string nth = " #" + std::to_string(run);
    switch (key.kind) {
    case HookKind::Startup:
        return "startup " + OwnerName(key.owner) + nth + " -> " + std::to_string(hook.scripts[run].result);
    case HookKind::Shutdown:
        return "shutdown " + OwnerName(key.owner) + nth;
    case HookKind::Listener:
        return "listener " + ListenerName(key.owner, key.index) + " on " + std::to_string(hook.trigger) + nth;
    case HookKind::Method:
        return "method " + ObjectName(key.owner, key.index) + nth;
    }
    return "?";
}
}  // namespace

// Host operations come first, one to a line in the order they run, then one line for each script.
// A hook that has no scripts leaves no trace in the text, whereas an empty script still gets its
// head and colon.
std::string FormatProgram(const Program& p) {
    std::string out;
    for (const Op& op : p.host) out += "host: " + FormatOp(op) + "\n";
    for (const auto& entry : p.hooks) {
        for (size_t run = 0; run < entry.second.scripts.size(); ++run) {
            out += HookHead(entry.first, entry.second, run) + ":";
            const std::vector<Op>& ops = entry.second.scripts[run].ops;
            for (size_t i = 0; i < ops.size(); ++i) out += (i ? "; " : " ") + FormatOp(ops[i]);
            out += "\n";
        }
    }
    return out;
}

// Clears the output first, so after a failure it holds the lines read before the bad one. The
// error may be null; otherwise it gets the line number and the reason.
bool ParseProgram(const std::string& text, Program& out, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    out = Program();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        const size_t first = line.find_first_not_of(" \t\r");
        // Blank lines and # lines are skipped after being counted, so the numbers in errors match
        // the text.
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return *error = where + "no ':'", false;
        const std::string head = line.substr(0, colon);
        std::vector<Op> ops;
        std::string body = line.substr(colon + 1);
        std::istringstream parts(body);
        std::string part;
        // Every line has its operations read before its head is looked at, so a bad operation is
        // reported ahead of a bad head.
        while (std::getline(parts, part, ';')) {
            std::istringstream words(part);
            Op op;
            std::string why;
            if (ParseOp(words, op, &why)) ops.push_back(op);
            else if (!why.empty()) return *error = where + why, false;
        }
        // Several operations on one host line are the same as one on each of several lines.
        if (head == "host") {
            out.host.insert(out.host.end(), ops.begin(), ops.end());
            continue;
        }
        std::istringstream h(head);
        std::string kind, who, third, fourth, arrow, result;
        h >> kind >> who;
        // The kind and owner are placeholders until the head is read; the index stays 0 for
        // startup and shutdown, as in the keys that Generate makes.
        HookKey key{HookKind::Startup, 0, 0};
        Script script;
        script.ops = ops;
        uint32_t trigger = 0;
        if (kind == "startup" || kind == "shutdown") {
            key.kind = kind == "startup" ? HookKind::Startup : HookKind::Shutdown;
            if (!ParseOwner(who, key.owner) || key.owner == kHost) return *error = where + "unknown file " + who, false;
            // The run number is read only to get past it. Scripts take their run from the order of
            // their lines, so swapping two lines of one hook swaps its runs.
            h >> third;
            if (key.kind == HookKind::Startup) {
                int r = 0;
                if (!(h >> arrow >> result) || arrow != "->" || !ToInt(result, r))
                    return *error = where + "a startup needs '-> result'", false;
                script.result = r;
            }
        } else if (kind == "listener") {
            key.kind = HookKind::Listener;
            int owner = 0, index = 0;
            if (!ParseListener(who, owner, index) || owner < 0) return *error = where + "unknown listener " + who, false;
            key.owner = owner;
            key.index = index;
            int t = 0;
            if (!(h >> third >> fourth) || third != "on" || !ToInt(fourth, t)) return *error = where + "no trigger", false;
            trigger = static_cast<uint32_t>(t);
        } else if (kind == "method") {
            key.kind = HookKind::Method;
            const size_t dot = who.find(".O");
            int index = 0;
            // Both accepted forms store owner and index while being tested: H1 is the host's
            // object 1, b.O1 is that of file b. The range check after it serves both.
            if (who.size() == 2 && who[0] == 'H' && ToInt(who.substr(1), index)) key.owner = kHost;
            else if (dot == 1 && ParseOwner(who.substr(0, 1), key.owner) && ToInt(who.substr(3), index)) {
            } else return *error = where + "unknown object " + who, false;
            if (index < 0 || index >= kObjects) return *error = where + "unknown object " + who, false;
            key.index = index;
        } else {
            return *error = where + "unknown line " + head, false;
        }
        // The first line for a key creates the hook and later ones add runs to it. The trigger
        // belongs to the hook, not to a run, so the last line's value holds.
        Hook& hook = out.hooks[key];
        hook.trigger = trigger;
        hook.scripts.push_back(script);
    }
    return true;
}

bool Program::UsesTwoSpellings() const {
    for (const Op& op : host)
        if (OpUsesTwoSpellings(op)) return true;
    for (const auto& entry : hooks)
        for (const Script& s : entry.second.scripts)
            for (const Op& op : s.ops)
                if (OpUsesTwoSpellings(op)) return true;
    return false;
}

// Each script counts one besides its operations, so dropping even an empty script makes a program
// smaller. Two host operations and one startup with a single operation give 2 + 1 + 1 = 4.
size_t Program::Size() const {
    size_t n = host.size();
    for (const auto& entry : hooks)
        for (const Script& s : entry.second.scripts) n += 1 + s.ops.size();
    return n;
}

// Returns 0 to n-1. For n of 1 or less nothing is consumed, so such a choice does not shift those
// after it.
int Choices::Below(int n) {
    if (n <= 1) return 0;
    if (m_bBytes) {
        // One byte for each choice, and 0 once the bytes run out, so a short input still yields a
        // whole program. A byte cannot reach past 255, so n should stay at 256 or below for every
        // result to be possible.
        const int byte = m_nAt < m_nSize ? m_pData[m_nAt++] : 0;
        return byte % n;
    }
    // splitmix64
    uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
    // The constants and shifts decide which program a seed stands for: changing them gives every
    // known seed another program.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<int>(z % static_cast<uint64_t>(n));
}

namespace {

// Picks an index by weight.
int Weighted(Choices& c, std::initializer_list<int> weights) {
    // With weights 30, 25, 15 a pick of 40 fails the first test, becomes 10, and is below 25, so
    // index 1 is returned. An entry of weight 0 is never chosen, as no pick is below 0.
    int total = 0;
    for (int w : weights) total += w;
    int pick = c.Below(total);
    int i = 0;
    for (int w : weights) {
        if (pick < w) return i;
        pick -= w;
        ++i;
    }
    return 0;
}

// RandomOp tells only Host and Method from the rest.
enum class Context { Host, Startup, Shutdown, Listener, Method };

// Holds the Choices by reference: every draw moves the caller's stream on, so the order of calls
// is part of the result.
struct Gen {
    Choices& c;
    GeneratorOptions options;

    int Name() { return Weighted(c, {30, 25, 15, 6, 4, 4, 4}); }
    int Path() {
        int p = Weighted(c, {24, 14, 20, 10, 14, 6, 4, 4, 2, 2});
        // Steps back to the plain spelling, 3 (b') to 2 (b). The draw is made either way, so
        // turning the option off uses up the same choices.
        if (!options.twoSpellings && (p == kPathA2 || p == kPathB2 || p == kPathC2)) --p;
        return p;
    }
    int FilePath() {
        // The first six weights of Path, so the result is 0 to 5, a path of file a, b or c.
        // Generate depends on that range when it works out the file.
        int p = Weighted(c, {24, 14, 20, 10, 14, 6});
        if (!options.twoSpellings && (p == kPathA2 || p == kPathB2 || p == kPathC2)) --p;
        return p;
    }
    // The actor's own listeners mostly, as plug-ins subscribe their own;
    // only the host subscribes a plug-in's listeners.
    void Listener(Op& op, int actor) {
        if (actor != kHost && c.Chance(50)) {
            op.b = kHost;
            op.c = c.Below(kHostListeners);
            return;
        }
        // Every plug-in that gets this far returns here, so the wider draw below is the host's
        // alone.
        if (actor != kHost || c.Chance(60)) {
            op.b = actor;
            op.c = c.Below(actor == kHost ? kHostListeners : kFileListeners);
            return;
        }
        const int who = Weighted(c, {50, 15, 15, 12, 4});
        if (who == 4) {
            op.b = -1;
            op.c = 0;
        } else if (who == 0) {
            op.b = kHost;
            op.c = c.Below(kHostListeners);
        } else {
            // The drawn index serves directly as the owner, which needs the files' actor numbers
            // to be 1 to 3.
            op.b = who;
            op.c = c.Below(kFileListeners);
        }
    }
    // The usual levels are 0 to 5; the rarer branch gives -1 or 6, one step outside at either end.
    int Level() { return c.Chance(6) ? (c.Chance(50) ? -1 : 6) : c.Below(6); }
    Op RandomOp(Context where, int actor) {
        Op op;
        // register, unregister, query, call, fire, post, subscribe,
        // unsubscribe, load, unload, add, remove, find, destroy, pump
        const bool host = where == Context::Host;
        // The weights are matched to the cases below by position. Destroy has weight 0 in a method
        // and pump has 0 everywhere but in the host's list, so those never come up there.
        // Unloading and loading the core are not drawn here.
        const int kind = Weighted(
            c, {14, 8, 10, 4, 10, 5, 14, 6, host ? 10 : 7, where == Context::Method ? 1 : 6, host ? 9 : 3, 2, 2,
                where == Context::Method ? 0 : 1, host ? 3 : 0});
        switch (kind) {
        case 0:
            op.kind = OpKind::Register;
            op.a = Name();
            op.b = c.Chance(8) ? 2 : c.Below(kObjects);
            break;
        case 1:
            op.kind = OpKind::Unregister;
            op.a = c.Chance(10) ? kHandleNull : c.Chance(10) ? kHandleBogus : c.Below(6);
            // Handle numbers 0 to 5 are drawn without regard to how many registrations the program
            // makes.
            break;
        case 2:
            op.kind = OpKind::Query;
            op.a = Name();
            op.b = c.Chance(5);
            break;
        case 3:
            op.kind = OpKind::Call;
            op.a = Name();
            break;
        case 4:
            op.kind = OpKind::Fire;
            // The same three values, 5 to 7, appear among the triggers in Generate, so that
            // listeners can match what is fired or posted.
            op.a = 5 + c.Below(3);
            op.b = c.Below(3);
            op.c = c.Below(3);
            op.d = [&] {
                const int o = Weighted(c, {40, 40, 10, 10});
                return o == 0 ? 1 : o == 1 ? 0 : o == 2 ? 7 : -1;
            }();
            break;
        case 5:
            op.kind = OpKind::Post;
            op.a = 5 + c.Below(3);
            op.b = c.Below(3);
            op.c = c.Below(3);
            op.d = !c.Chance(20);
            break;
        case 6:
            op.kind = OpKind::Subscribe;
            op.a = Level();
            Listener(op, actor);
            break;
        case 7:
            op.kind = OpKind::Unsubscribe;
            Listener(op, actor);
            break;
        case 8:
            op.kind = OpKind::Load;
            op.a = Path();
            break;
        case 9:
            op.kind = OpKind::Unload;
            op.a = Path();
            break;
        case 10:
            op.kind = OpKind::AddRecord;
            op.a = Name();
            op.b = c.Chance(85) ? FilePath() : Path();
            op.c = c.Chance(4);
            break;
        case 11:
            op.kind = OpKind::RemoveRecord;
            op.a = Name();
            break;
        case 12:
            op.kind = OpKind::FindRecord;
            op.a = Name();
            break;
        case 13:
            op.kind = OpKind::Destroy;
            break;
        default:
            op.kind = OpKind::Pump;
            break;
        }
        return op;
    }

    // The length is 0 to maxOps, so an empty script is a normal result.
    Script RandomScript(Context where, int actor, int maxOps) {
        Script s;
        const int n = c.Below(maxOps + 1);
        for (int i = 0; i < n; ++i) s.ops.push_back(RandomOp(where, actor));
        return s;
    }
};

}  // namespace

Program Generate(Choices& choices, const GeneratorOptions& options) {
    Gen g{choices, options};
    Choices& c = choices;
    Program p;
    // The catalogue first, mostly: each name provided by a plug-in file
    // whose start registers it.
    const int records = c.Below(4);
    // Up to three records, for names 0 to 2 in turn, so no name is added twice here.
    for (int i = 0; i < records; ++i) {
        Op op{OpKind::AddRecord};
        op.a = i;
        op.b = g.FilePath();
        p.host.push_back(op);
        // Halving joins the two spellings of a file: 2 (b) and 3 (b') both give 1, the second
        // file.
        const int file = kFileA + op.b / 2;
        HookKey key{HookKind::Startup, file, 0};
        Script s;
        Op reg{OpKind::Register};
        reg.a = i;
        reg.b = c.Below(kObjects);
        s.ops.push_back(reg);
        Hook& hook = p.hooks[key];
        // When two names fall to the same file, both registrations go into its run 0, so its first
        // start provides them together.
        if (hook.scripts.empty()) hook.scripts.push_back(s);
        else hook.scripts[0].ops.push_back(reg);
    }
    // The host's own listeners, and a plug-in or two, to begin with.
    for (int i = 0; i < kHostListeners; ++i) {
        if (!c.Chance(60)) continue;
        Op op{OpKind::Subscribe};
        op.a = c.Below(6);
        op.b = kHost;
        op.c = i;
        p.host.push_back(op);
    }
    for (int i = c.Below(3); i > 0; --i) {
        Op op{OpKind::Load};
        op.a = g.FilePath();
        p.host.push_back(op);
    }
    // Between 4 and 17 free steps.
    const int steps = 4 + c.Below(14);
    for (int i = 0; i < steps; ++i) p.host.push_back(g.RandomOp(Context::Host, kHost));
    if (c.Chance(40)) p.host.push_back(Op{OpKind::Pump});
    if (c.Chance(60)) p.host.push_back(Op{OpKind::Destroy});
    // Appended without a draw, so the core's unload is the last host operation of every generated
    // program.
    p.host.push_back(Op{OpKind::UnloadCore});

    for (int file = kFileA; file <= kFileC; ++file) {
        // Taking the reference creates the entry if the catalogue did not; it is erased below when
        // no script was added, and the reference must not be used after that.
        Hook& start = p.hooks[HookKey{HookKind::Startup, file, 0}];
        const int starts = c.Below(3);
        for (int k = 0; k < starts; ++k) {
            Script s = g.RandomScript(Context::Startup, file, 4);
            if (c.Chance(60)) {
                Op sub{OpKind::Subscribe};
                sub.a = c.Below(6);
                sub.b = file;
                sub.c = c.Below(kFileListeners);
                // Put in front, so that this script subscribes before its other operations run.
                s.ops.insert(s.ops.begin(), sub);
            }
            // The catalogue may have left a run 0 here. Its registrations stay first and the new
            // operations follow them; later runs are added whole.
            if (k < static_cast<int>(start.scripts.size())) {
                start.scripts[k].ops.insert(start.scripts[k].ops.end(), s.ops.begin(), s.ops.end());
            } else {
                start.scripts.push_back(s);
            }
        }
        // Done after the merge, so that runs made by the catalogue get a drawn result too.
        for (Script& s : start.scripts) s.result = c.Chance(12) ? 1 : 0;
        if (start.scripts.empty()) p.hooks.erase(HookKey{HookKind::Startup, file, 0});
        const int stops = c.Below(3);
        for (int k = 0; k < stops; ++k)
            p.hooks[HookKey{HookKind::Shutdown, file, 0}].scripts.push_back(g.RandomScript(Context::Shutdown, file, 3));
    }
    const uint32_t triggers[] = {0, 1, 2, 5, 6, 7};
    for (int owner = kHost; owner < kActors; ++owner) {
        const int listeners = owner == kHost ? kHostListeners : kFileListeners;
        for (int i = 0; i < listeners; ++i) {
            if (!c.Chance(55)) continue;
            Hook& hook = p.hooks[HookKey{HookKind::Listener, owner, i}];
            // The bound must equal the length of triggers.
            hook.trigger = triggers[c.Below(6)];
            // At least one run, so a listener's hook that exists always has a script and shows up
            // in the text.
            const int runs = 1 + c.Below(2);
            for (int k = 0; k < runs; ++k) hook.scripts.push_back(g.RandomScript(Context::Listener, owner, 3));
        }
        for (int i = 0; i < kObjects; ++i) {
            if (!c.Chance(30)) continue;
            // A method gets a single run of at most two operations.
            p.hooks[HookKey{HookKind::Method, owner, i}].scripts.push_back(g.RandomScript(Context::Method, owner, 2));
        }
    }
    return p;
}

}  // namespace model
