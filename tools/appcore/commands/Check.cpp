// appcore check: every line of a catalogue, and each library it names
// loaded in a child of its own (the probe), no plug-in started.
#include <algorithm>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "LoadFailure.h"
#include "host/FileSystem.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {

void CheckOptions(CLI::App* check, Options* o) {
    check->add_option("CATALOGUE", o->operand, "the catalogue file")->required();
    AddMilliseconds(check, "--timeout", &o->timeoutMs, 1, "the time loading each library may take");
}

// The probe takes the options check does, as its children are given them.
void ProbeOptions(CLI::App* probe, Options* o) {
    probe->add_option("LIBRARY", o->operand)->required();
    AddMilliseconds(probe, "--timeout", &o->timeoutMs, 1, "");
}

// What a child finds of one library: loaded, then its exports looked up.
int Probe(const Options& o, Report& report) {
    const WString path = host::AbsolutePath(platform::FromUtf8(o.operand));
    const std::string unusable = UnusableModule(path, "plug-in");
    if (!unusable.empty()) {
        report.Line("probe", Json{{"problem", unusable}}, unusable);
        return kSuccess;
    }
    Watchdog watchdog(report, o.child, o.timeoutMs);
    std::string why;
    watchdog.Step("library load");
    host::PluginLibrary library;
    if (!library.Open(path, &why)) {
        const LoadFailure failure = ExplainLoadFailure(path, why);
        Json fields{{"problem", "not a loadable library: " + failure.text}};
        if (!failure.missingImport.empty()) fields["missing_import"] = failure.missingImport;
        report.Line("probe", fields, "not a loadable library: " + failure.text);
        return kSuccess;
    }
    const bool startup = library.HasStartup(), shutdown = library.HasShutdown();
    watchdog.Step("library unload");
    library.Close();
    watchdog.Idle();
    Json fields{{"Dll_Startup", startup}, {"Dll_Shutdown", shutdown}};
    if (!startup) fields["problem"] = "the library does not export Dll_Startup";
    report.Line("probe", fields, startup ? "a plug-in" : "the library does not export Dll_Startup");
    return kSuccess;
}

namespace {

// Why the library is no plug-in, found in a child process; empty when it is
// one. *missingImport names a library it imports that is not found.
std::string ProbeInChild(const Options& o, Report& report, const WString& path, bool* hasShutdown,
                         std::string* missingImport) {
    const std::string notAFile = host::WhyNotAFile(path);
    if (!notAFile.empty()) return notAFile;
    Json found;
    ChildRun run(platform::ToUtf8(path), o.timeoutMs * 3 + 30000);
    run.consume = [&](const Json& j) {
        if (j.value("what", "") != "probe") return false;
        found = j;
        return true;
    };
    // How it ended is the finding of this library, not a failure of check's.
    run.reportFailure = false;
    const ChildEnd end = RunInChild(o, report, run);
    if (!end.finished) return Describe(end);
    if (found.is_null()) return "the check of it ended with exit code " + std::to_string(end.exitCode) + " and no answer";
    *hasShutdown = found.value("Dll_Shutdown", false);
    *missingImport = found.value("missing_import", "");
    return found.value("problem", "");
}

}  // namespace

int Check(const Options& o, Report& report) {
    const std::string file = o.operand;
    Catalogue catalogue;
    std::string error;
    if (!ReadCatalogue(platform::FromUtf8(file), &catalogue, &error)) {
        report.Error("cannot read the catalogue " + Quoted(file) + ": " + error);
        return kBadInput;
    }
    struct Finding {
        int line;
        const CatalogueEntry* entry;
        std::string problem;  // empty for a good line
        bool hasShutdown;
        std::string missingImport;
    };
    std::vector<Finding> findings;
    for (const CatalogueProblem& p : catalogue.problems)
        findings.push_back(Finding{p.line, nullptr, p.message, false, std::string()});
    for (const CatalogueEntry& e : catalogue.entries) {
        bool hasShutdown = false;
        std::string missingImport;
        const std::string problem = ProbeInChild(o, report, e.path, &hasShutdown, &missingImport);
        findings.push_back(Finding{e.line, &e, problem, hasShutdown, missingImport});
    }
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
    int problems = 0;
    for (const Finding& f : findings) {
        Json fields{{"line", f.line}, {"ok", f.problem.empty()}};
        std::string text = file + ":" + std::to_string(f.line) + ": ";
        if (f.entry) {
            fields["name"] = f.entry->name;
            fields["path"] = platform::ToUtf8(f.entry->path);
            text += f.entry->name + " = " + platform::ToUtf8(f.entry->path);
        }
        if (f.problem.empty()) {
            fields["Dll_Shutdown"] = f.hasShutdown;
            text += f.hasShutdown ? " ok" : " ok (no Dll_Shutdown)";
        } else {
            ++problems;
            // The message names the path the line resolved to.
            fields["problem"] = f.entry ? Quoted(platform::ToUtf8(f.entry->path)) + ": " + f.problem : f.problem;
            fields["malformed"] = f.entry == nullptr;
            if (!f.missingImport.empty()) fields["missing_import"] = f.missingImport;
            text += (f.entry ? ": " : "") + f.problem;
        }
        // Each finding once, here; standard error gets the verdict only.
        report.Line("entry", fields, text);
    }
    report.Line("summary",
                Json{{"entries", catalogue.entries.size()}, {"problems", problems}, {"malformed", catalogue.problems.size()}},
                std::to_string(catalogue.entries.size()) + " entries, " + std::to_string(problems) + " problem(s)");
    if (problems) report.Error(file + ": " + std::to_string(problems) + " problem(s) found");
    // A malformed line is bad input, as it is to run.
    if (!catalogue.problems.empty()) return kBadInput;
    return problems ? kFailed : kSuccess;
}

}  // namespace appcore
