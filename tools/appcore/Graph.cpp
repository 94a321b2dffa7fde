/*
 * Starts the plug-ins of a catalogue, records which start asked for which name, and renders the
 * result. Each plug-in is handed an AskingCore whose QueryInterface leads back to
 * GraphBuilder::Ask, so a question about a catalogued plug-in not yet started starts it inside the
 * start that asked. The order is StartAll, ShutDownAll, destruction of the core, then UnloadAll.
 * Result turns the states and edges into JSON, and GraphToDot and GraphToMermaid work from that
 * JSON alone.
 */
#include "Graph.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "IAppCore.h"
#include "IPluginMagr.h"
#include "Isolation.h"
#include "host/PluginLibrary.h"

namespace appcore {

using namespace IAPP_interface;

class GraphBuilder;

namespace {

// The core one plug-in sees: the real one, with its questions written down.
class AskingCore : public IAppCore {
public:
    AskingCore(GraphBuilder& builder, IAppCore* real, std::string asker) : m_Builder(builder), m_pReal(real), m_Asker(std::move(asker)) {}
    // Registrations go straight to the real core, which is where Ask looks for the name once the
    // plug-in's start has returned.
    void* RegisterInterface(const WChar* name, void* p) override { return m_pReal->RegisterInterface(name, p); }
    int32_t UnregisterInterface(void* handle) override { return m_pReal->UnregisterInterface(handle); }
    int32_t QueryInterface(const WChar* name, void** out) override;
    int32_t FireEvent(uint32_t id, uintptr_t p1, uintptr_t p2, int32_t order) override {
        return m_pReal->FireEvent(id, p1, p2, order);
    }
    int32_t PostEvent(uint32_t id, uintptr_t p1, uintptr_t p2, PostEventCallback callback) override {
        return m_pReal->PostEvent(id, p1, p2, callback);
    }

private:
    GraphBuilder& m_Builder;
    IAppCore* const m_pReal;
    const std::string m_Asker;
};

}  // namespace

class GraphBuilder {
public:
    GraphBuilder(IAppCore* core, const Catalogue& catalogue, Report& report, Watchdog& watchdog)
        : m_pCore(core), m_Catalogue(catalogue), m_Report(report), m_Watchdog(watchdog) {
        // A state moves from "not started" to "starting" and then to "started" or "failed", and
        // stays there. Each entry gets its state here, which is why Result can use at().
        for (const CatalogueEntry& e : catalogue.entries) m_States[e.name] = "not started";
    }

    // What appcore's own question, or a plug-in's, comes to.
    int32_t Ask(const std::string& asker, const WChar* wname, void** out) {
        // A null name is recorded as an empty one; the pointer itself is still what goes to the
        // real core.
        const std::string name = wname ? host::ToUtf8(wname) : std::string();
        std::string result;
        int32_t rc = -1;
        // Held through a nested Start as well, so a question from another thread waits until the
        // start under way is over.
        std::unique_lock<std::recursive_mutex> lock(m_Lock);
        const CatalogueEntry* entry = Find(name);
        // If A's start asks for B and B's start asks for A, A is still "starting": the edge from B
        // to A becomes "cycle" and B gets -1, instead of A's start being entered a second time.
        if (entry && m_States[name] == "starting") {
            result = "cycle";
        } else if (entry && m_States[name] == "not started") {
            const bool started = Start(*entry);
            // A plug-in can start well and still not register the name it is catalogued under; the
            // question then counts as "missing", not "refused".
            rc = started ? m_pCore->QueryInterface(wname, out) : -1;
            result = !started ? "refused" : rc == 0 ? "found" : "missing";
        } else if (entry && m_States[name] == "failed") {
            // A failed plug-in is not started again; later questions get the same refusal.
            result = "refused";
        } else {
            // Reached for plug-ins already started and for names outside the catalogue.
            rc = m_pCore->QueryInterface(wname, out);
            result = rc == 0 ? "found" : "missing";
        }
        // Added only after a nested start has returned, so inner questions come first: when A asks
        // for B, the edge from A to B precedes the one from appcore to A.
        AddEdge(asker, name, result);
        return result == "found" ? 0 : -1;
    }

    void StartAll() {
        // A plug-in that an earlier start already brought up is only queried here, so it still
        // gets its edge from appcore.
        for (const CatalogueEntry& e : m_Catalogue.entries) {
            void* p = nullptr;
            m_Watchdog.Step("query " + Quoted(e.name));
            Ask("appcore", e.wname.c_str(), &p);
        }
        // Without this the deadline of the last step would keep running and end the process while
        // no plug-in is at work.
        m_Watchdog.Idle();
    }

    void ShutDownAll() {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // Plug-ins enter m_Started when their start completes. If A's start asked for B, the list
        // is B, A, and the reverse walk shuts A down while B, which it may use, is still up.
        for (auto it = m_Started.rbegin(); it != m_Started.rend(); ++it) {
            if (!it->library->HasShutdown()) continue;
            m_Watchdog.Step("Dll_Shutdown of " + it->name);
            bool threw = false;
            it->library->Shutdown(&threw);
            // An exception is reported and the loop goes on, so the remaining plug-ins still get
            // their shutdown.
            if (threw) m_Report.Error("an exception left the Dll_Shutdown of " + Quoted(it->name));
        }
    }
    // After the core is destroyed: nothing calls the plug-ins any more.
    void UnloadAll() {
        for (auto it = m_Started.rbegin(); it != m_Started.rend(); ++it) {
            m_Watchdog.Step("library unload of " + it->name);
            it->library->Close();
        }
    }

    Json Result() const {
        Json nodes = Json::array(), edges = Json::array();
        for (const CatalogueEntry& e : m_Catalogue.entries)
            nodes.push_back(Json{{"name", e.name}, {"path", host::ToUtf8(e.path)}, {"state", m_States.at(e.name)}});
        for (const Json& e : m_Edges) edges.push_back(e);
        return Json{{"nodes", nodes}, {"edges", edges}};
    }

private:
    struct Started {
        std::string name;
        std::unique_ptr<host::PluginLibrary> library;
    };

    // The comparison is exact and on the UTF-8 name. The pointer leads into the caller's
    // catalogue, which must outlive the builder.
    const CatalogueEntry* Find(const std::string& name) const {
        for (const CatalogueEntry& e : m_Catalogue.entries)
            if (e.name == name) return &e;
        return nullptr;
    }

    void AddEdge(const std::string& from, const std::string& name, const std::string& result) {
        // The core's own services are one node; a name nobody provides is
        // a node of its own.
        // appcore's log is no part of the application.
        if (name == "appcore_log") return;
        std::string to = name;
        // An uncatalogued "core_x" points to the shared node "core" but keeps "core_x" as its edge
        // name. A catalogued plug-in with such a name keeps its own node.
        if (!Find(name) && name.rfind("core_", 0) == 0) to = "core";
        // Repeated questions collapse into one edge only if the result is the same too: a name
        // first "missing" and later "found" leaves two edges.
        for (Json& e : m_Edges)
            if (e["from"] == from && e["name"] == name && e["result"] == result) return;
        m_Edges.push_back(Json{{"from", from}, {"to", to}, {"name", name}, {"result", result}});
    }

    // Expects m_Lock to be held and the state to be "not started". The state changes before the
    // library is opened, so that a question arriving during the load or the start is seen as a
    // cycle.
    bool Start(const CatalogueEntry& entry) {
        m_States[entry.name] = "starting";
        m_Watchdog.Step("library load of " + entry.name);
        auto library = std::make_unique<host::PluginLibrary>();
        // A library that does not open and one without the startup export both leave rc at -1, and
        // neither has its Startup or Shutdown called.
        const bool startup = library->Open(entry.path) && library->HasStartup();
        int32_t rc = -1;
        if (startup) {
            // Held by pointer because a nested start may grow m_Cores while this plug-in is using
            // its core; the vector may move its elements, but not the object. It is kept even when
            // the start fails.
            m_Cores.push_back(std::make_unique<AskingCore>(*this, m_pCore, entry.name));
            m_Watchdog.Step("Dll_Startup of " + entry.name);
            rc = library->Startup(m_Cores.back().get());
        }
        // As the plug-in manager does: a start that failed is shut down.
        if (rc != 0) {
            if (startup) library->Shutdown();
            m_States[entry.name] = "failed";
            return false;
        }
        m_States[entry.name] = "started";
        m_Started.push_back(Started{entry.name, std::move(library)});
        return true;
    }

    IAppCore* const m_pCore;
    const Catalogue& m_Catalogue;
    Report& m_Report;
    Watchdog& m_Watchdog;
    // Recursive: a start asks again on the same thread.
    std::recursive_mutex m_Lock;
    std::map<std::string, std::string> m_States;
    std::vector<Json> m_Edges;
    std::vector<Started> m_Started;
    std::vector<std::unique_ptr<AskingCore>> m_Cores;  // outlive every plug-in
};

// Defined down here because the call to Ask needs the complete GraphBuilder.
int32_t AskingCore::QueryInterface(const WChar* name, void** out) { return m_Builder.Ask(m_Asker, name, out); }

namespace {

// Makes an identifier that both output formats accept: "a-b" becomes "n_a_45_b". The underscore is
// itself encoded, as "_95_", so different names cannot end up with the same id.
std::string Id(const std::string& name) {
    std::string id = "n_";
    for (unsigned char c : name) id += isalnum(c) ? std::string(1, static_cast<char>(c)) : "_" + std::to_string(c) + "_";
    return id;
}

// Backslashes pass unchanged, because the labels from Nodes contain the two characters "\n", which
// DOT reads as a line break.
std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
}

}  // namespace

PluginGraph::PluginGraph(IAppCore* core, const Catalogue& catalogue, Report& report, Watchdog& watchdog)
    : m_pBuilder(new GraphBuilder(core, catalogue, report, watchdog)) {}
// Must be defined where GraphBuilder is complete, since the unique_ptr deletes it here.
PluginGraph::~PluginGraph() = default;
void PluginGraph::StartAll() { m_pBuilder->StartAll(); }
void PluginGraph::ShutDownAll() { m_pBuilder->ShutDownAll(); }
void PluginGraph::UnloadAll() { m_pBuilder->UnloadAll(); }
Json PluginGraph::Result() const { return m_pBuilder->Result(); }

namespace {

// The state is a plug-in's own, or "host", "core" or "unknown" for the other nodes; the renderers
// choose shape and style by it.
struct Node {
    std::string id, label, state;
};

// Every node the graph shows: appcore, the plug-ins, the core's services
// and each name nobody provides.
std::vector<Node> Nodes(const Json& graph) {
    std::vector<Node> nodes{{Id("appcore"), "appcore", "host"}};
    std::map<std::string, bool> seen{{"appcore", true}};
    for (const Json& n : graph["nodes"]) {
        std::string path = n["path"];
        // The label shows only the file name: "foo" at "/opt/x/libfoo.so" reads "foo", then
        // "libfoo.so" below it.
        const size_t slash = path.find_last_of("/\\");
        if (slash != std::string::npos) path = path.substr(slash + 1);
        nodes.push_back(Node{Id(n["name"]), n["name"].get<std::string>() + "\\n" + path, n["state"]});
        seen[n["name"]] = true;
    }
    for (const Json& e : graph["edges"]) {
        const std::string to = e["to"];
        // Only targets need this look: an edge starts at appcore or at a catalogued plug-in, and
        // both have nodes by now.
        if (seen[to]) continue;
        seen[to] = true;
        nodes.push_back(Node{Id(to), to == "core" ? "core services" : to, to == "core" ? "core" : "unknown"});
    }
    return nodes;
}

std::string EdgeLabel(const Json& e) {
    const std::string result = e["result"];
    // Gives "foo" for an answered question and "foo (missing)" for one that was not, so the
    // outcome is readable without colours.
    return e["name"].get<std::string>() + (result == "found" ? "" : " (" + result + ")");
}

}  // namespace

std::string GraphToDot(const Json& graph) {
    std::string out = "digraph plugins {\n  rankdir=LR;\n  node [shape=box, fontname=\"Helvetica\"];\n"
                      "  edge [fontname=\"Helvetica\", fontsize=10];\n";
    for (const Node& n : Nodes(graph)) {
        std::string attrs = "label=\"" + Escaped(n.label) + "\"";
        if (n.state == "host" || n.state == "core") attrs += ", shape=ellipse";
        if (n.state == "failed") attrs += ", color=red, fontcolor=red, style=dashed";
        if (n.state == "unknown") attrs += ", style=dotted";
        out += "  " + n.id + " [" + attrs + "];\n";
    }
    for (const Json& e : graph["edges"]) {
        const std::string result = e["result"];
        std::string attrs = "label=\"" + Escaped(EdgeLabel(e)) + "\"";
        if (result == "refused") attrs += ", color=red, fontcolor=red, style=dashed";
        if (result == "cycle") attrs += ", color=orange, fontcolor=orange, penwidth=2";
        if (result == "missing") attrs += ", style=dotted";
        // Edges refer to nodes by id, so both ends must go through the same Id as in Nodes.
        out += "  " + Id(e["from"]) + " -> " + Id(e["to"]) + " [" + attrs + "];\n";
    }
    return out + "}\n";
}

std::string GraphToMermaid(const Json& graph) {
    std::string out = "graph LR\n";
    for (const Node& n : Nodes(graph)) {
        std::string label = n.label;
        // The DOT line break becomes the one Mermaid shows. The search resumes at the replacement,
        // which holds no "\n" itself, so the loop ends.
        for (size_t at = label.find("\\n"); at != std::string::npos; at = label.find("\\n", at)) label.replace(at, 2, "<br>");
        const std::string quoted = "\"" + Escaped(label) + "\"";
        out += "  " + n.id + (n.state == "host" || n.state == "core" ? "([" + quoted + "])" : "[" + quoted + "]");
        if (n.state == "failed") out += ":::failed";
        out += "\n";
    }
    for (const Json& e : graph["edges"]) {
        const std::string result = e["result"];
        // Solid means found, thick means a cycle, and dotted covers both refused and missing,
        // which the label tells apart.
        const std::string arrow = result == "found" ? "-->" : result == "cycle" ? "==>" : "-.->";
        out += "  " + Id(e["from"]) + " " + arrow + "|\"" + Escaped(EdgeLabel(e)) + "\"| " + Id(e["to"]) + "\n";
    }
    return out + "  classDef failed stroke:#c00,color:#c00,stroke-dasharray:4\n";
}

}  // namespace appcore
