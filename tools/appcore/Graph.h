// appcore graph: which plug-in's start asked for which name.
//
// The binary contract shows a host no plug-in's start, so appcore takes the
// plug-in manager's part itself: it starts each catalogued plug-in with a
// core of its own that passes every call on to the real core, and when a
// start asks for a catalogued name it starts that plug-in first, the way
// the on-demand load does. Each question becomes an edge of the graph.
#ifndef APPCORE_GRAPH_H
#define APPCORE_GRAPH_H

#include <memory>
#include <string>

#include "Report.h"
#include "host/Catalogue.h"

namespace IAPP_interface {
struct IAppCore;
}

namespace appcore {

// The catalogue file, as the host library reads it.
using host::Catalogue;
using host::CatalogueEntry;

class Watchdog;

class GraphBuilder;

// Starts every plug-in of the catalogue through the on-demand chain, as
// appcore's questions for each name in turn bring them, and later shuts
// them down and unloads them. The graph, as JSON: "nodes" (name, path, state
// "started", "failed" or "not started") and "edges" (from, to, name, result
// "found", "refused" (its plug-in did not start), "cycle" or "missing").
class PluginGraph {
public:
    PluginGraph(IAPP_interface::IAppCore* core, const Catalogue& catalogue, Report& report, Watchdog& watchdog);
    ~PluginGraph();
    PluginGraph(const PluginGraph&) = delete;
    PluginGraph& operator=(const PluginGraph&) = delete;

    void StartAll();
    void ShutDownAll();
    // Once the core is destroyed, when nothing calls the plug-ins any more.
    void UnloadAll();
    Json Result() const;

private:
    std::unique_ptr<GraphBuilder> m_pBuilder;
};

// The graph in Graphviz's DOT or in Mermaid.
std::string GraphToDot(const Json& graph);
std::string GraphToMermaid(const Json& graph);

}  // namespace appcore

#endif  // APPCORE_GRAPH_H
