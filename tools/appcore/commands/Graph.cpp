// appcore graph: which plug-in's start asked for which name, found in a
// child and written as DOT or Mermaid.
#include <stdio.h>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Graph.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {

void GraphOptions(CLI::App* graph, Options* o) {
    graph->add_option("CATALOGUE", o->operand, "the catalogue file")->required();
    graph->add_option("--format", o->format, "dot (Graphviz) or mermaid")
        ->check(CLI::IsMember({"dot", "mermaid"}))
        ->capture_default_str();
    AddMilliseconds(graph, "--timeout", &o->timeoutMs, 1, "the time each step may take");
}

// What the child does: the graph as one record.
int Graph(const Options& o, Report& report) {
    Catalogue catalogue;
    if (!ReadGoodCatalogue(report, o.operand, &catalogue)) return kBadInput;
    Watchdog watchdog(report, o.child, o.timeoutMs);
    Tracer log(report);
    CoreModule module;
    WString corePath;
    watchdog.Step("core load");
    if (!LoadCore(o, report, module, &corePath)) return kBadInput;
    IAppCore* core = module.Core();
    void* hLog = core->RegisterInterface(APPCORE_NAME_LOG, static_cast<IHostLog*>(&log));
    Json graph;
    {
        PluginGraph plugins(core, catalogue, report, watchdog);
        plugins.StartAll();
        graph = plugins.Result();
        plugins.ShutDownAll();
        watchdog.Step("Instance_DestroyIAppCore");
        module.Destroy();
        plugins.UnloadAll();
    }
    core->UnregisterInterface(hLog);
    watchdog.Step("core unload");
    module.Unload();
    watchdog.Idle();
    report.Line("graph", graph, "the graph");
    return kSuccess;
}

int IsolatedGraph(const Options& o, Report& report) {
    Json graph;
    ChildRun run(o.operand, o.timeoutMs * 64 + 30000);
    // Only the graph is written: the child's timeline stays out of it.
    run.consume = [&](const Json& j) {
        if (j.value("what", "") == "graph") graph = j;
        return !o.json || j.value("what", "") != "graph";
    };
    const ChildEnd end = RunInChild(o, report, run);
    if (!end.finished) return kFailed;
    if (end.exitCode != kSuccess || graph.is_null()) return end.exitCode == kSuccess ? kBadInput : end.exitCode;
    if (o.json) return kSuccess;  // the record went out as it came
    const std::string text = o.format == "mermaid" ? GraphToMermaid(graph) : GraphToDot(graph);
    fwrite(text.data(), 1, text.size(), stdout);
    return kSuccess;
}

}  // namespace appcore
