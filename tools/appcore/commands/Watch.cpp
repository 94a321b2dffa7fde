// appcore watch: run, then keep the host running and reload each plug-in
// whose file changes, once a trial in a child process says it starts.
//
// The core never loads a plug-in's own file: it loads a copy under a
// version name beside it, so that a linker may write the next build in
// place (or rename it into place) while this one runs, and each version is
// a new image. A change is acted on once the file has been quiet for a
// while; the copy is tried in a child (inspect, with the catalogue), and
// only a copy that started there replaces the running version. Plug-ins
// whose start asked for a name of the changed one hold pointers into it:
// they are shut down before it and asked for again after it.
#include <algorithm>
#include <map>
#include <set>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "DebugDirectory.h"
#include "FileWatcher.h"
#include "Guard.h"
#include "Trace.h"
#include "host/FileSystem.h"
#include "host/MessageLoop.h"
#include "host/Process.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {
namespace {

// How long a changed file must stay unchanged, and closed by every writer,
// before it is read.
const double kQuietMs = 100;
// The longest the loop waits for a change before it dispatches messages.
const uint32_t kSliceMs = 10;

std::string U8(const WString& s) { return platform::ToUtf8(s); }

class HotReloader {
public:
    HotReloader(const Options& o, Report& report, Trace& trace, IAppCore* core, IPluginList* list, IPluginMagr* plugins)
        : m_O(o), m_Report(report), m_Trace(trace), m_pCore(core), m_pList(list), m_pPlugins(plugins),
          m_CatalogueFile(host::AbsolutePath(platform::FromUtf8(o.operand))) {}

    ~HotReloader() {
        // Whatever is left of the copies once the core let every plug-in go.
        for (const auto& f : m_Files)
            if (f.second.copy != f.first) host::RemoveFile(f.second.copy);
        for (const auto& pdb : m_Pdbs) host::RemoveFile(pdb.second);
        for (const WString& stale : m_Stale) host::RemoveFile(stale);
    }
    HotReloader(const HotReloader&) = delete;
    HotReloader& operator=(const HotReloader&) = delete;

    // Fills the catalogue with copies and asks for the names, as run does.
    bool Start(const Catalogue& catalogue) {
        m_Catalogue = catalogue;
        for (const CatalogueEntry& e : m_Catalogue.entries) {
            if (!Known(e.path)) return false;
            Enter(e);
        }
        m_Queries = m_O.queries;
        if (m_Queries.empty())
            for (const CatalogueEntry& e : m_Catalogue.entries) m_Queries.push_back(e.name);
        for (const std::string& name : m_Queries) Query(name, true);
        std::string error;
        if (!m_Watcher.Add(m_CatalogueFile, &error)) {
            m_Report.Error(error);
            return false;
        }
        m_Report.Line("watching", Json{{"path", U8(m_CatalogueFile)}, {"loaded", false}},
                      "watching the catalogue " + U8(m_CatalogueFile));
        for (auto& f : m_Files) {
            if (f.second.version == 0 && IsLibraryLoaded(f.second.copy)) f.second.version = 1;
            const bool loaded = f.second.version > 0;
            m_Report.Line("watching", Json{{"path", U8(f.first)}, {"loaded", loaded}},
                          "watching " + U8(f.first) + (loaded ? " (version 1 serving)" : " (not loaded)"));
        }
        RefreshGraph();
        return true;
    }

    void Post(int number, const Options::Post& post) {
        const int32_t rc = m_pCore->PostEvent(post.id, post.p1, post.p2, nullptr);
        m_Report.Line("post", Json{{"post", number}, {"id", post.id}, {"p1", post.p1}, {"p2", post.p2}, {"result", rc}},
                      "post " + std::to_string(number) + ": event " + EventId(post.id) + " (" + std::to_string(post.p1) +
                          ", " + std::to_string(post.p2) + ") " + (rc == 0 ? "queued" : "refused"));
    }

    // Runs the message loop and acts on changes until a stop is heard or
    // forMs (0: no end) ran out; returns why it stopped.
    std::string Loop(uint32_t forMs) {
        StopRequest stop;
        const double began = m_Report.Ms();
        for (;;) {
            if (const char* heard = stop.Heard()) return heard;
            if (forMs && m_Report.Ms() - began >= forMs) return "--for " + std::to_string(forMs) + " ms";
            host::PumpPending();
            std::vector<WString> changed;
            m_Watcher.Wait(kSliceMs, &changed);
            const double now = m_Report.Ms();
            for (const WString& path : changed) {
                auto it = m_Pending.find(path);
                if (it == m_Pending.end()) {
                    m_Report.Line("changed", Json{{"path", U8(path)}}, "changed: " + U8(path));
                    m_Pending[path] = Pending{now, StampOf(path)};
                } else {
                    it->second.lastMs = now;
                    it->second.stamp = StampOf(path);
                }
            }
            Settle();
        }
    }

    int Failed() const { return m_Failed; }
    size_t Queries() const { return m_Queries.size(); }
    int Reloads() const { return m_Reloads; }
    int Kept() const { return m_Kept; }

private:
    struct File {
        WString copy;     // what the core loads
        int version = 0;  // serving: 1 for the first load; 0 while not loaded
        int copies = 0;   // copies made so far, for their names
    };
    struct Pending {
        double lastMs;  // the last change seen
        FileStamp stamp;
    };
    struct Trial {
        bool passed = false;
        std::string reason;
        double ms = 0;  // how long it took
    };

    // ---- files and copies ----------------------------------------------------

    WString CopyName(const WString& original, int n) const {
        const WString folder = host::DirectoryOf(original);
        WString name = original.substr(folder.size());
        const size_t dot = name.rfind('.');
        const WString ext = dot == WString::npos ? WString() : name.substr(dot);
        if (dot != WString::npos) name.erase(dot);
        return folder + name +
               platform::FromUtf8(".appcore-" + std::to_string(host::CurrentProcessId()) + "." + std::to_string(n)) + ext;
    }

    // A fresh copy of the file; empty, with *error, when none could be made.
    WString Copy(const WString& original, std::string* error) {
        File& f = m_Files[original];
        const WString copy = CopyName(original, ++f.copies);
        if (!CopyFileTo(original, copy, error)) return WString();
        CopyPdb(original, copy, f.copies);
        return copy;
    }

    // Where the copy of a Windows image names a program database, the
    // database is copied beside it and the copy made to name that: the
    // debugger reads the symbols of the code that runs, and the linker can
    // write the next database.
    void CopyPdb(const WString& original, const WString& copy, int n) {
        std::string image;
        if (!host::ReadFile(copy, &image)) return;
        const PdbReference reference = FindPdbReference(image);
        if (!reference.found) return;
        WString pdb = platform::FromUtf8(reference.path);
        if (!host::IsFile(pdb)) {
            // Not where it was written: by its name, beside the plug-in.
            const size_t slash = reference.path.find_last_of("/\\");
            pdb = host::DirectoryOf(original) +
                  platform::FromUtf8(slash == std::string::npos ? reference.path : reference.path.substr(slash + 1));
        }
        if (!host::IsFile(pdb)) return;
        // The copy's own name, in full, else as a name alone (looked for
        // beside the image), else a short one, whatever fits the record.
        const WString full = copy.substr(0, copy.rfind('.')) + platform::FromUtf8(".pdb");
        const WString folder = host::DirectoryOf(copy);
        const std::string shortName = "~" + std::to_string(host::CurrentProcessId()) + "." + std::to_string(n) + ".pdb";
        const std::pair<WString, std::string> candidates[] = {
            {full, U8(full)},
            {full, U8(full.substr(folder.size()))},
            {folder + platform::FromUtf8(shortName), shortName},
        };
        for (const auto& c : candidates) {
            if (!SetPdbReference(&image, reference, c.second)) continue;
            std::string error;
            if (!CopyFileTo(pdb, c.first, &error)) {
                m_Report.Warning(error + "; the copy names the plug-in's own program database");
                return;
            }
            if (!host::WriteFile(copy, image)) {
                host::RemoveFile(c.first);
                m_Report.Warning("cannot name the copied program database in " + Quoted(U8(copy)));
                return;
            }
            m_Pdbs[copy] = c.first;
            return;
        }
        m_Report.Warning(Quoted(U8(original)) + " names its program database in too few bytes for a copy's name");
    }

    // Makes the file known: a copy for the core, and a watch.
    bool Known(const WString& original) {
        if (m_Files.count(original)) return true;
        File& f = m_Files[original];
        std::string error;
        if (host::IsFile(original)) {
            f.copy = Copy(original, &error);
            if (f.copy.empty()) m_Report.Warning(error + "; the core is given the file itself");
        }
        if (f.copy.empty()) f.copy = original;
        if (!m_Watcher.Add(original, &error)) {
            m_Report.Error(error);
            return false;
        }
        return true;
    }

    void Forget(const WString& original) {
        auto it = m_Files.find(original);
        if (it == m_Files.end()) return;
        m_Watcher.Remove(original);
        if (it->second.copy != original) Discard(it->second.copy);
        m_Files.erase(it);
        m_Pending.erase(original);
    }

    // Removes a copy that nothing loads any more; one the system still
    // holds is tried again at the end.
    void Discard(const WString& copy) {
        if (!host::RemoveFile(copy)) m_Stale.push_back(copy);
        auto pdb = m_Pdbs.find(copy);
        if (pdb == m_Pdbs.end()) return;
        if (!host::RemoveFile(pdb->second)) m_Stale.push_back(pdb->second);
        m_Pdbs.erase(pdb);
    }

    void Enter(const CatalogueEntry& e) {
        PluginInfo info = {};
        host::MakePluginInfo(e.wname, m_Files[e.path].copy, &info);
        const int32_t rc = m_pList->AddPlugin(info);
        const std::string path = U8(e.path);
        m_Report.Line("catalogue", Json{{"line", e.line}, {"name", e.name}, {"path", path}, {"result", rc}},
                      "catalogue: " + e.name + " = " + path + (rc == 0 ? "" : " (refused: " + std::to_string(rc) + ")"));
    }

    // Points a name of the catalogue at another copy.
    void Repoint(const std::string& name, const WString& copy) {
        const WString wname = platform::FromUtf8(name);
        m_pList->RemovePlugin(wname.c_str());
        PluginInfo info = {};
        host::MakePluginInfo(wname, copy, &info);
        m_pList->AddPlugin(info);
    }

    std::vector<std::string> NamesOf(const WString& original) const {
        std::vector<std::string> names;
        for (const CatalogueEntry& e : m_Catalogue.entries)
            if (e.path == original) names.push_back(e.name);
        return names;
    }
    const CatalogueEntry* EntryOf(const std::string& name) const {
        for (const CatalogueEntry& e : m_Catalogue.entries)
            if (e.name == name) return &e;
        return nullptr;
    }
    bool Loaded(const WString& original) const {
        auto it = m_Files.find(original);
        return it != m_Files.end() && IsLibraryLoaded(it->second.copy);
    }

    // ---- the host's side -------------------------------------------------------

    bool Query(const std::string& name, bool count) {
        m_Report.Line("query", Json{{"name", name}}, "query " + Quoted(name));
        const double t0 = m_Report.Ms();
        void* found = nullptr;
        const int32_t rc = m_pCore->QueryInterface(platform::FromUtf8(name).c_str(), &found);
        const double ms = m_Report.Ms() - t0;
        Json fields{{"name", name}, {"result", rc}, {"took_ms", Round3(ms)}};
        if (rc != 0) fields["reason"] = EntryOf(name) ? "its plug-in did not start" : "nobody registered it";
        m_Report.Line("query-result", fields,
                      "query " + Quoted(name) + (rc == 0 ? ": found " + Hex(reinterpret_cast<uintptr_t>(found)) : ": failed (-1)") +
                          ", " + Millis(ms));
        if (rc != 0 && count) ++m_Failed;
        return rc == 0;
    }

    void Unload(const WString& original) {
        const WString& copy = m_Files[original].copy;
        m_Report.Line("unload", Json{{"path", U8(original)}}, "unloading the plug-in " + U8(original));
        m_pPlugins->UnloadPlugin(copy.c_str());
    }

    // Which plug-in's start asked for which name, from a child, for the
    // plug-ins to take down around a changed one.
    void RefreshGraph() {
        std::vector<std::string> args;
        if (!m_O.core.empty()) args.push_back("--core=" + m_O.core);
        args.insert(args.end(), {"graph", "--timeout=" + std::to_string(m_O.timeoutMs), "--", U8(m_CatalogueFile)});
        Json graph;
        RunChild(m_Report, args, m_O.timeoutMs, Backstop(m_O.timeoutMs, 64, 30000), [&](const Json& j) {
            if (j.value("what", "") == "graph") graph = j;
            return true;
        });
        m_Edges.clear();
        if (!graph.is_object() || !graph.contains("edges")) {
            m_Report.Warning("the graph of the plug-ins' questions could not be made: a plug-in's dependents are not"
                             " reloaded with it");
            return;
        }
        for (const Json& e : graph["edges"])
            if (e.value("result", "") == "found" && e.value("from", "") != "appcore")
                m_Edges.push_back(Edge{e.value("from", ""), e.value("name", "")});
    }

    // The loaded plug-ins (by file) whose start asked, directly or through
    // others, for one of the names; nearest first.
    std::vector<WString> Dependents(const std::vector<std::string>& names, const WString& changed) const {
        std::vector<WString> order;
        std::set<std::string> asked(names.begin(), names.end());
        for (bool grew = true; grew;) {
            grew = false;
            for (const Edge& e : m_Edges) {
                if (!asked.count(e.name)) continue;
                const CatalogueEntry* asker = EntryOf(e.from);
                if (!asker || asker->path == changed || !Loaded(asker->path)) continue;
                if (std::find(order.begin(), order.end(), asker->path) != order.end()) continue;
                order.push_back(asker->path);
                for (const std::string& n : NamesOf(asker->path)) asked.insert(n);
                grew = true;
            }
        }
        return order;
    }

    // ---- trial and swap --------------------------------------------------------

    Trial TryInChild(const WString& copy) {
        TraceSlice slice(m_Trace, "trial", "reload", m_Report);
        const double began = m_Report.Ms();
        std::vector<std::string> args;
        if (!m_O.core.empty()) args.push_back("--core=" + m_O.core);
        args.insert(args.end(), {"inspect", "--catalogue=" + U8(m_CatalogueFile), "--timeout=" + std::to_string(m_O.timeoutMs),
                                 "--", U8(copy)});
        Json exports, start;
        const ChildEnd end =
            RunChild(m_Report, args, m_O.timeoutMs, Backstop(m_O.timeoutMs, 8, 10000), [&](const Json& j) {
                const std::string what = j.value("what", "");
                if (what == "exports") exports = j;
                if (what == "start") start = j;
                // What it started with and withdrew is the trial's account.
                return what != "start" && what != "registered" && what != "withdrawn";
            });
        Trial trial;
        if (!end.finished)
            trial.reason = Describe(end);
        else if (exports.is_null())
            trial.reason = "it does not load as a library";
        else if (!exports.value("Dll_Startup", false))
            trial.reason = "it does not export Dll_Startup";
        else if (start.is_null())
            trial.reason = "Dll_Startup did not run";
        else if (start.value("threw", false))
            trial.reason = "an exception left Dll_Startup";
        else if (start.value("result", -1) != 0)
            trial.reason = "Dll_Startup returned " + std::to_string(start.value("result", -1));
        else
            trial.passed = true;
        slice.Args() = Json{{"passed", trial.passed}, {"reason", trial.reason}};
        trial.ms = m_Report.Ms() - began;
        return trial;
    }

    void Keep(const WString& original, const std::string& reason) {
        const auto it = m_Files.find(original);
        const int version = it == m_Files.end() ? 0 : it->second.version;
        ++m_Kept;
        m_Report.Line("kept", Json{{"path", U8(original)}, {"version", version}, {"reason", reason}},
                      "kept " + U8(original) + (version ? " version " + std::to_string(version) : std::string(" (not loaded)")) +
                          ": " + reason);
    }

    // The copy of to passed its trial: it takes the place of from's version
    // for the names (from == to for a changed file).
    // False when the previous version serves again.
    bool Swap(const std::vector<std::string>& names, const WString& from, const WString& to, const WString& copy,
              double changeMs) {
        const double began = m_Report.Ms();
        const bool wasLoaded = Loaded(from);
        const WString oldCopy = m_Files[from].copy;
        const int oldVersion = m_Files[from].version;
        const std::vector<WString> dependents = Dependents(names, from);
        {
            TraceSlice slice(m_Trace, "swap", "reload", m_Report);
            // The farthest first: none outlives what it holds pointers into.
            for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) Unload(*it);
            if (wasLoaded) Unload(from);
            for (const std::string& name : names) Repoint(name, copy);
            // A plug-in that was not loaded is loaded now only where appcore
            // had asked for one of its names (its start may have failed).
            std::vector<std::string> ask;
            for (const std::string& name : names)
                if (wasLoaded || std::find(m_Queries.begin(), m_Queries.end(), name) != m_Queries.end()) ask.push_back(name);
            if (!ask.empty()) AskAgain(ask, dependents);
        }
        File& target = m_Files[to];
        if (!IsLibraryLoaded(copy) && wasLoaded) {
            // It passed its trial but did not start here: the previous
            // version serves again.
            m_pPlugins->UnloadPlugin(copy.c_str());
            Discard(copy);
            for (const std::string& name : names) Repoint(name, oldCopy);
            AskAgain(names, dependents);
            Keep(from, "the new version did not start in the host; the previous one serves again");
            return false;
        }
        if (target.copy != copy && target.copy != to) Discard(target.copy);
        target.copy = copy;
        if (!IsLibraryLoaded(copy)) {
            target.version = 0;
            return true;
        }
        target.version = from == to ? oldVersion + 1 : 1;
        ++m_Reloads;
        const double serveMs = m_Report.Ms() - changeMs, swapMs = m_Report.Ms() - began;
        m_Report.Line("reloaded",
                      Json{{"path", U8(to)}, {"version", target.version}, {"serve_ms", Round3(serveMs)},
                           {"trial_ms", Round3(m_LastTrialMs)}, {"swap_ms", Round3(swapMs)}, {"copy", U8(copy)}},
                      "reloaded " + U8(to) + ": version " + std::to_string(target.version) + " serving, " +
                          Millis(serveMs) + " after the change (trial " + Millis(m_LastTrialMs) + ", swap " +
                          Millis(swapMs) + ")");
        m_Trace.Slice("reload " + U8(to) + " version " + std::to_string(target.version), "reload", changeMs,
                      Json{{"path", U8(to)}, {"version", target.version}, {"trial_ms", Round3(m_LastTrialMs)},
                           {"swap_ms", Round3(swapMs)}});
        return true;
    }

    // The changed plug-in's names, its dependents' (nearest first), then
    // every name asked before, as run asked them.
    void AskAgain(const std::vector<std::string>& names, const std::vector<WString>& dependents) {
        std::vector<std::string> order = names;
        for (const WString& d : dependents)
            for (const std::string& n : NamesOf(d)) order.push_back(n);
        for (const std::string& n : m_Queries) order.push_back(n);
        std::set<std::string> asked;
        for (const std::string& n : order)
            if (asked.insert(n).second) Query(n, false);
    }

    // ---- changes ---------------------------------------------------------------

    void Settle() {
        const double now = m_Report.Ms();
        std::vector<WString> ready;
        for (auto& p : m_Pending) {
            const FileStamp stamp = StampOf(p.first);
            if (stamp != p.second.stamp) {
                p.second = Pending{now, stamp};
            } else if (m_Watcher.Writing(p.first)) {
                // Quiet counts from the writer's close.
                p.second.lastMs = now;
            } else if (stamp.exists && now - p.second.lastMs >= kQuietMs) {
                ready.push_back(p.first);
            }
            // A name that is gone waits: a rename may bring it back.
        }
        for (const WString& path : ready) {
            const Pending pending = m_Pending[path];
            m_Pending.erase(path);
            if (path == m_CatalogueFile)
                CatalogueChanged(pending);
            else
                PluginChanged(path, pending);
        }
    }

    // A trial copy of the file as it is now; empty when it is not usable yet,
    // or changed again meanwhile (then it waits again).
    WString Snapshot(const WString& original, const Pending& pending) {
        const std::string unusable = UnusableModule(original, "plug-in");
        if (!unusable.empty()) {
            Keep(original, unusable);
            return WString();
        }
        std::string error;
        const WString copy = Copy(original, &error);
        if (copy.empty()) {
            Keep(original, error);
            return WString();
        }
        if (StampOf(original) != pending.stamp) {
            Discard(copy);
            m_Pending[original] = Pending{m_Report.Ms(), StampOf(original)};
            return WString();
        }
        return copy;
    }

    // The trial of file's copy; on failure, serving stays with keptFor.
    bool Tried(const WString& file, const WString& copy, const WString& keptFor) {
        const Trial trial = TryInChild(copy);
        m_LastTrialMs = trial.ms;
        m_Report.Line("trial", Json{{"path", U8(file)}, {"passed", trial.passed}, {"reason", trial.reason}},
                      "trial of " + U8(file) + (trial.passed ? ": passed" : ": failed, " + trial.reason));
        if (trial.passed) return true;
        Discard(copy);
        Keep(keptFor, trial.reason);
        return false;
    }

    void SetPath(const std::string& name, const WString& path) {
        for (CatalogueEntry& e : m_Catalogue.entries)
            if (e.name == name) e.path = path;
    }

    void PluginChanged(const WString& original, const Pending& pending) {
        const std::vector<std::string> names = NamesOf(original);
        if (names.empty()) return;
        const WString copy = Snapshot(original, pending);
        if (copy.empty() || !Tried(original, copy, original)) return;
        Swap(names, original, original, copy, pending.lastMs);
    }

    void CatalogueChanged(const Pending& pending) {
        Catalogue next;
        std::string error;
        if (!ReadCatalogue(m_CatalogueFile, &next, &error) || !next.problems.empty()) {
            if (error.empty()) error = "line " + std::to_string(next.problems[0].line) + ": " + next.problems[0].message;
            m_Report.Error("the catalogue " + Quoted(U8(m_CatalogueFile)) + " as it is now: " + error);
            Keep(m_CatalogueFile, "unreadable: " + error);
            return;
        }
        const Catalogue before = m_Catalogue;
        std::map<std::string, WString> was, now;
        for (const CatalogueEntry& e : before.entries) was[e.name] = e.path;
        for (const CatalogueEntry& e : next.entries) now[e.name] = e.path;

        // Removed names, and the files no name is left for.
        std::set<WString> dropped;
        for (const CatalogueEntry& e : before.entries) {
            if (now.count(e.name)) continue;
            m_pList->RemovePlugin(e.wname.c_str());
            m_Report.Line("catalogue-removed", Json{{"name", e.name}, {"path", U8(e.path)}},
                          "catalogue: " + e.name + " removed");
            if (m_O.queries.empty()) m_Queries.erase(std::remove(m_Queries.begin(), m_Queries.end(), e.name), m_Queries.end());
        }
        m_Catalogue = next;
        for (const CatalogueEntry& e : before.entries)
            if (NamesOf(e.path).empty() && !now.count(e.name)) dropped.insert(e.path);
        for (const WString& file : dropped) {
            if (Loaded(file)) {
                m_Catalogue = before;
                const std::vector<WString> dependents = Dependents(NamesOf(file), file);
                m_Catalogue = next;
                for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) Unload(*it);
                Unload(file);
                AskAgain(std::vector<std::string>(), dependents);
            }
            Forget(file);
        }
        // Added names, and names whose path changed.
        for (const CatalogueEntry& e : next.entries) {
            auto old = was.find(e.name);
            if (old == was.end()) {
                if (!Known(e.path)) continue;
                Enter(e);
                if (m_O.queries.empty()) {
                    m_Queries.push_back(e.name);
                    Query(e.name, false);
                }
                if (m_Files[e.path].version == 0 && IsLibraryLoaded(m_Files[e.path].copy)) m_Files[e.path].version = 1;
                continue;
            }
            if (old->second == e.path) continue;
            const WString from = old->second;
            const bool loaded = Loaded(from);
            if (!Known(e.path)) {
                SetPath(e.name, from);
                continue;
            }
            if (!loaded) {
                Repoint(e.name, m_Files[e.path].copy);
                if (NamesOf(from).empty()) Forget(from);
                continue;
            }
            // Tried as a changed file is, and swapped in its place; until
            // then the old file serves under the name.
            m_Report.Line("changed", Json{{"path", U8(e.path)}}, "changed: " + e.name + " = " + U8(e.path));
            SetPath(e.name, from);
            const WString copy = Snapshot(e.path, Pending{pending.lastMs, StampOf(e.path)});
            if (copy.empty() || !Tried(e.path, copy, from)) continue;
            if (Swap(std::vector<std::string>{e.name}, from, e.path, copy, pending.lastMs)) {
                SetPath(e.name, e.path);
                if (NamesOf(from).empty()) Forget(from);
            }
        }
        // A file that no name is left for.
        for (auto it = m_Files.begin(); it != m_Files.end();) {
            const WString file = (it++)->first;
            if (NamesOf(file).empty() && !Loaded(file)) Forget(file);
        }
        RefreshGraph();
    }

    struct Edge {
        std::string from, name;  // the asker's catalogue name, the name asked for
    };

    const Options& m_O;
    Report& m_Report;
    Trace& m_Trace;
    IAppCore* const m_pCore;
    IPluginList* const m_pList;
    IPluginMagr* const m_pPlugins;
    const WString m_CatalogueFile;
    Catalogue m_Catalogue;
    std::vector<std::string> m_Queries;
    std::map<WString, File> m_Files;  // by the catalogue's path
    std::map<WString, Pending> m_Pending;
    std::vector<WString> m_Stale;
    std::map<WString, WString> m_Pdbs;  // the program database copied with a copy
    std::vector<Edge> m_Edges;
    FileWatcher m_Watcher;
    int m_Failed = 0, m_Reloads = 0, m_Kept = 0;
    double m_LastTrialMs = 0;  // the trial before a swap
};

}  // namespace

void WatchOptions(CLI::App* watch, Options* o) {
    AddRunInputs(watch, o);
    AddMilliseconds(watch, "--for", &o->watchMs, 0, "end the watch after this long (0: at Ctrl-C or SIGTERM)");
    AddMilliseconds(watch, "--timeout", &o->timeoutMs, 1, "the time each step of a new version's trial may take");
    watch->add_option("--trace", o->trace, "also write the run in the Trace Event Format, each reload a span")
        ->type_name("FILE");
}

void WatchValidate(const CLI::App&, Options* o) { ParsePosts(o); }

int Watch(const Options& o, Report& report) {
    Catalogue catalogue;
    if (!ReadGoodCatalogue(report, o.operand, &catalogue)) return kBadInput;
    Trace trace(report, o.trace);
    struct TraceFile {
        Trace& trace;
        Report& report;
        ~TraceFile() {
            std::string error;
            if (trace.Enabled() && !trace.Write(&error)) report.Error(error);
        }
    } traceFile{trace, report};
    Tracer tracer(report);
    tracer.SetObserver([&](uint32_t id, uintptr_t p1, uintptr_t p2, const std::string& name) {
        Json args{{"id", id}, {"p1", p1}, {"p2", p2}};
        if (!name.empty()) args["name"] = name;
        trace.Instant("event " + std::to_string(id) + (name.empty() ? "" : " " + name), "event", args);
    });
    tracer.SetLogObserver([&](const std::string& from, const std::string& text) {
        trace.Instant(from + ": " + text, "log", Json{{"from", from}, {"text", text}});
    });
    CoreModule module;
    WString corePath;
    if (!LoadCore(o, report, module, &corePath)) return kBadInput;
    IAppCore* core = module.Core();
    report.Line("core-loaded", Json{{"path", platform::ToUtf8(corePath)}}, "core loaded: " + platform::ToUtf8(corePath));
    IEvent* events = EventManager(report, module);
    if (!events) return kBadInput;
    IPluginList* list = module.Service<IPluginList>(IAPP_NAME_PLUGINLST);
    IPluginMagr* plugins = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    if (!list || !plugins) {
        report.Error("the core publishes no plug-in list or plug-in manager");
        return kBadInput;
    }
    ScopedSubscription subscription(module, events, &tracer, 0);
    report.Line("subscribed", Json{{"level", 0}}, "tracing listener subscribed on level 0");
    void* hLog = core->RegisterInterface(APPCORE_NAME_LOG, static_cast<IHostLog*>(&tracer));

    int failed = 0;
    size_t queries = 0;
    int reloads = 0, kept = 0;
    {
        HotReloader reloader(o, report, trace, core, list, plugins);
        if (!reloader.Start(catalogue)) return kBadInput;
        int number = 0;
        for (const Options::Post& post : o.posts) reloader.Post(++number, post);
        report.Line("pump", Json{{"for_ms", o.watchMs}},
                    o.watchMs ? "message loop for " + std::to_string(o.watchMs) + " ms, watching"
                              : std::string("message loop until Ctrl-C, watching"));
        const std::string why = reloader.Loop(o.watchMs);
        report.Line("stopped", Json{{"reason", why}}, "watch stopped: " + why);
        report.Line("destroy", Json::object(), "Instance_DestroyIAppCore: listeners dropped, plug-ins shut down");
        {
            TraceSlice slice(trace, "Instance_DestroyIAppCore: plug-ins shut down", "shutdown", report);
            module.Destroy();
        }
        report.Line("destroyed", Json::object(), "Instance_DestroyIAppCore returned");
        failed = reloader.Failed();
        queries = reloader.Queries();
        reloads = reloader.Reloads();
        kept = reloader.Kept();
    }
    events->Subscribe(0, &tracer);
    core->UnregisterInterface(hLog);
    report.Line("unload", Json::object(), "unloading the core module");
    module.Unload();
    report.Line("unloaded", Json::object(), "core module unloaded");
    report.Line("summary", Json{{"queries", queries}, {"failed", failed}, {"reloads", reloads}, {"kept", kept}},
                std::to_string(queries) + " queries, " + std::to_string(failed) + " failed; " + std::to_string(reloads) +
                    " reloads, " + std::to_string(kept) + " changes kept out");
    return failed ? kFailed : kSuccess;
}

}  // namespace appcore
