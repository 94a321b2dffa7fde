// What the commands share: the core module, the catalogue, their options'
// forms, and running a command's part in a child.
#include "Commands.h"

#include <CLI/CLI.hpp>

#include "host/FileSystem.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {

// The range includes both ends, so a caller passing min 1 refuses 0, while one passing 0 accepts
// it; the upper limit is one hour. The number in *value when this is called becomes the default
// shown in the help, so it must be set beforehand, and value must outlive the parsing.
CLI::Option* AddMilliseconds(CLI::App* app, const std::string& name, uint32_t* value, uint32_t min,
                             const std::string& help) {
    return app->add_option(name, *value, help)
        ->type_name("MS")
        ->check(CLI::Range(min, 3600000u))
        ->capture_default_str();
}

void AddRunInputs(CLI::App* command, Options* o) {
    command->add_option("CATALOGUE", o->operand, "the catalogue file")->required();
    command->add_option("--query", o->queries, "an interface name to ask for; repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false);
    command->add_option("--post", o->postTexts, "an event to post: id and two parameters; repeatable")
        ->type_name("ID[,P1[,P2]]")
        ->allow_extra_args(false);
}

namespace {

// The core beside appcore (a build tree, Windows), else where an installed
// prefix keeps its libraries, relative to appcore's own folder.
WString DefaultCore() {
    const WString beside = CoreModule::BesideExecutable();
    // Without appcore's folder there is no place to look from (and the
    // empty path says so when it is loaded).
    if (beside.empty() || host::IsFile(beside)) return beside;
    const WString installed = platform::ExecutableDirectory() + platform::FromUtf8(APPCORE_BIN_TO_LIB "/") +
                              platform::LibraryFileName(IAPP_TEXT("AppCore"));
    return host::IsFile(installed) ? installed : beside;
}

}  // namespace

// Fills *path even when the load fails. A false return has already been reported, so callers just
// pass on an exit code.
bool LoadCore(const Options& o, Report& report, CoreModule& module, WString* path) {
    *path = o.core.empty() ? DefaultCore() : platform::FromUtf8(o.core);
    std::string error;
    if (LoadCoreModule(module, *path, &error)) return true;
    report.Error(error);
    return false;
}

IEvent* EventManager(Report& report, const CoreModule& module) {
    IEvent* events = module.Service<IEvent>(IAPP_NAME_EVENTMAGR);
    if (!events) report.Error("the core publishes no event manager");
    return events;
}

// An unreadable file gives one error; a readable one with problems gives an error for each, with
// its line. A single problem refuses the whole catalogue, so callers never work with part of one.
bool ReadGoodCatalogue(Report& report, const std::string& file, Catalogue* catalogue) {
    std::string error;
    if (!ReadCatalogue(platform::FromUtf8(file), catalogue, &error)) {
        report.Error("cannot read the catalogue " + Quoted(file) + ": " + error);
        return false;
    }
    for (const CatalogueProblem& p : catalogue->problems)
        report.Error(file + ":" + std::to_string(p.line) + ": " + p.message);
    return catalogue->problems.empty();
}

// An entry the core refuses is shown with its result but does not stop the others or make this
// false; only a missing plug-in list does. That list is needed even for an empty catalogue.
bool FillCatalogue(Report& report, IAppCore* core, const Catalogue& catalogue) {
    void* p = nullptr;
    if (core->QueryInterface(IAPP_NAME_PLUGINLST, &p) != 0) {
        report.Error("the core publishes no plug-in list");
        return false;
    }
    IPluginList* list = static_cast<IPluginList*>(p);
    for (const CatalogueEntry& e : catalogue.entries) {
        // ReadCatalogue let through only what fits a record.
        PluginInfo info = {};
        host::MakePluginInfo(e.wname, e.path, &info);
        const int32_t rc = list->AddPlugin(info);
        const std::string path = platform::ToUtf8(e.path);
        report.Line("catalogue", Json{{"line", e.line}, {"name", e.name}, {"path", path}, {"result", rc}},
                    "catalogue: " + e.name + " = " + path + (rc == 0 ? "" : " (refused: " + std::to_string(rc) + ")"));
    }
    return true;
}

// Inspect calls this before it looks for leaks: with the entries still listed, asking for a name
// could start its plug-in again and make it look left behind.
void EmptyCatalogue(IAppCore* core, const Catalogue& catalogue) {
    void* p = nullptr;
    if (core->QueryInterface(IAPP_NAME_PLUGINLST, &p) != 0) return;
    for (const CatalogueEntry& e : catalogue.entries) static_cast<IPluginList*>(p)->RemovePlugin(e.wname.c_str());
}

namespace {

// The step and the way a child ended that did not end by itself.
void ReportFailure(Report& report, const std::string& subject, const ChildEnd& end) {
    report.Line("failure",
                Json{{"step", end.step}, {"how", end.how}, {"detail", end.detail}, {"exit_code", end.exitCode}},
                "FAILURE: " + Describe(end));
    report.Error(Quoted(subject) + ": " + Describe(end));
}

}  // namespace

ChildEnd RunInChild(const Options& o, Report& report, const ChildRun& run) {
    std::vector<std::string> args{o.childCommand};
    // The child sees its command, the forwarded options, "--" and the operand, in that order.
    args.insert(args.end(), o.forwarded.begin(), o.forwarded.end());
    // After "--", an operand that starts with '-' is still the operand.
    args.push_back("--");
    args.push_back(run.operand);
    const ChildEnd end = RunChild(report, args, o.timeoutMs, run.backstopMs, run.consume);
    // Finished means the child ended by itself, whatever its exit code; the caller reads that from
    // end.exitCode. A caller that turned reportFailure off gets the end without any failure lines.
    if (end.finished || !run.reportFailure) return end;
    ReportFailure(report, o.operand, end);
    // A summary is made up only if the child died before writing its own, so the report does not
    // end up with two.
    if (!end.wroteSummary && !run.summaryText.empty()) {
        Json fields = run.summaryFields;
        fields["failure"] = end.how;
        fields["step"] = end.step;
        report.Line("summary", fields, run.summaryText + Describe(end));
    }
    return end;
}

}  // namespace appcore
