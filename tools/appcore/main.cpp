// appcore: runs the application core with real plug-ins, inspects one
// plug-in, checks a catalogue. Each command has a file of its own under
// commands/; here are the table of them and the command line.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Guard.h"
#include "commands/Commands.h"
#include "host/Process.h"

namespace appcore {
namespace {

const char kVersion[] = "appcore " APPCORE_VERSION " (JSON records, schema " APPCORE_SCHEMA_VERSION ")";

const char kFooter[] =
    "A catalogue is UTF-8 text with one \"name = path\" a line; # starts a comment\n"
    "line; relative paths are taken from the catalogue's folder.\n"
    "Exit codes: 0 success, 1 a query or check failed or a plug-in misbehaved,\n"
    "2 bad usage or unreadable input (a malformed catalogue line included).\n"
    "appcore COMMAND --help tells more of each command.";

// In the order --help lists them.
const Command kCommands[] = {
    {"run",
     "Loads the core, fills its catalogue from the file, asks for each NAME in turn (every name of the\n"
     "catalogue when none is given), posts the events, runs the message loop and shuts down, printing a\n"
     "timeline of all that happens.",
     RunOptions, RunValidate, Run, Isolation::kOnRequest, "run", IsolatedRun},
    {"watch",
     "Does what run does, then keeps the message loop running until Ctrl-C, SIGTERM or --for, and reloads\n"
     "each plug-in whose file changes (or whose catalogue line does) once its new version passed a trial\n"
     "in a child process; a version that fails there is reported and the running one kept.",
     WatchOptions, WatchValidate, Watch, Isolation::kNever, nullptr, nullptr},
    {"inspect",
     "Starts and shuts down one plug-in in a fresh core, in a child process, and reports its exports, its\n"
     "start, what it registered and withdrew, every interface it left registered once it was unloaded,\n"
     "and any crash, abort or hang with the step where it happened.",
     InspectOptions, nullptr, Inspect, Isolation::kAlways, "inspect", IsolatedInspect},
    // Each library of the catalogue is probed in a child.
    {"check",
     "Validates a catalogue: every line, and each path a library that exports Dll_Startup, loaded in a\n"
     "child process of its own; no plug-in is started.",
     CheckOptions, nullptr, Check, Isolation::kNever, "probe", nullptr},
    {"graph",
     "Asks for every name of the catalogue, in a child process, and writes which plug-in's start asked\n"
     "for which name, refusals and cycles marked.",
     GraphOptions, nullptr, Graph, Isolation::kAlways, "graph", IsolatedGraph},
    // What a child does for check: open one library, look at its exports.
    {"probe", nullptr, ProbeOptions, nullptr, Probe, Isolation::kNever, nullptr, nullptr},
};

// The options given to appcore and to its command, as a child that runs
// childCommand is to be given them: a child takes what its parent was
// given, less what its command does not know (the operand is the caller's).
std::vector<std::string> Forwarded(const CLI::App& app, const CLI::App& command, const CLI::App& childCommand) {
    std::vector<std::string> args;
    auto add = [&](const CLI::App& from, const CLI::App& to) {
        for (const CLI::Option* option : from.get_options()) {
            if (!option->nonpositional() || !to.get_option_no_throw(option->get_name())) continue;
            // Joined, so that a value that starts with '-' stays a value.
            for (const std::string& value : option->results()) args.push_back(option->get_name() + "=" + value);
        }
    };
    add(command, childCommand);
    // Options of appcore itself may come after the command.
    add(app, app);
    return args;
}

// The name of names nearest to word, when it is near enough to be a slip of
// the keyboard (at most two edits, and at most half of word); empty
// otherwise.
std::string Nearest(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    size_t bestDistance = std::min<size_t>(2, std::max<size_t>(1, word.size() / 2)) + 1;
    for (const std::string& name : names) {
        // Levenshtein distance, one row at a time.
        std::vector<size_t> row(name.size() + 1);
        for (size_t j = 0; j <= name.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= word.size(); ++i) {
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= name.size(); ++j) {
                const size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == name[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        if (row[name.size()] < bestDistance) {
            bestDistance = row[name.size()];
            best = name;
        }
    }
    return best;
}

// "--name" of every option a user may give to app and to command (when given).
std::vector<std::string> LongOptions(const CLI::App& app, const CLI::App* command) {
    std::vector<std::string> names;
    for (const CLI::App* a : {&app, command}) {
        if (!a) continue;
        for (const CLI::Option* option : a->get_options())
            if (!option->get_group().empty())
                for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

// Fills *o from the arguments and *chosen with the command; -1 when the
// command is to run, otherwise the exit code (help and version written, or a
// usage error reported).
int ParseArguments(const std::vector<std::string>& args, Options* o, const Command** chosen) {
    CLI::App app("Runs the application core with real plug-ins, inspects one plug-in, checks a catalogue.",
                 "appcore");
    app.footer(kFooter);
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);
    // Options of appcore itself may come after the command as well.
    app.fallthrough();
    // Options start with "-" alone: on Windows CLI11 would take "/opt/p.dll"
    // for an option, a Unix path as Wine passes it on. Set before the
    // commands are added, which inherit it.
    app.allow_windows_style_options(false);
    app.add_flag("--json", o->json, "one JSON object a line on standard output");
    app.add_option("--core", o->core, "the core module (default: the one next to appcore)")->type_name("MODULE");
    app.add_flag("--child", o->child, "")->group("");

    for (const Command& command : kCommands) {
        CLI::App* sub = app.add_subcommand(command.name, command.help ? command.help : "");
        if (!command.help) sub->group("");
        command.addOptions(sub, o);
    }

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program
    try {
        app.parse(reversed);
        const CLI::App& sub = *app.get_subcommands()[0];
        for (const Command& command : kCommands)
            if (sub.get_name() == command.name) *chosen = &command;
        if ((*chosen)->validate) (*chosen)->validate(sub, o);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::vector<CLI::App*> given = app.get_subcommands();
        std::string message = e.what();
        // An option that neither appcore nor its command knows, with the
        // one it most likely was.
        const std::vector<std::string> known = LongOptions(app, given.empty() ? nullptr : given[0]);
        std::string unknown;
        for (size_t i = 1; i < args.size() && args[i] != "--" && unknown.empty(); ++i) {
            const std::string word = args[i].substr(0, args[i].find('='));
            if (word.compare(0, 2, "--") == 0 && std::find(known.begin(), known.end(), word) == known.end())
                unknown = word;
        }
        const std::string nearestOption = unknown.empty() ? std::string() : Nearest(unknown, known);
        if (!unknown.empty() && given.empty()) {
            message = "unknown option " + unknown;
        } else if (given.empty()) {
            // CLI11 takes an unknown word for a stray argument.
            message = "no command given";
            for (size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--core") {
                    ++i;
                } else if (!args[i].empty() && args[i][0] != '-') {
                    message = "unknown command " + Quoted(args[i]);
                    std::vector<std::string> commands;
                    for (const Command& command : kCommands)
                        if (command.help) commands.push_back(command.name);
                    const std::string nearest = Nearest(args[i], commands);
                    if (!nearest.empty()) message += "; did you mean " + nearest + "?";
                    break;
                }
            }
        }
        if (!nearestOption.empty()) message += "; did you mean " + nearestOption + "?";
        const std::string help = given.empty() ? "appcore --help" : "appcore " + given[0]->get_name() + " --help";
        fprintf(stderr, "appcore: %s (try %s)\n", message.c_str(), help.c_str());
        return kBadInput;
    } catch (const UsageError& e) {
        fprintf(stderr, "appcore: %s (try appcore %s --help)\n", e.message.c_str(), app.get_subcommands()[0]->get_name().c_str());
        return kBadInput;
    }
    o->command = (*chosen)->name;
    if (const char* child = (*chosen)->childCommand) {
        o->childCommand = child;
        o->forwarded = Forwarded(app, *app.get_subcommands()[0], *app.get_subcommand(child));
    }
    return -1;
}

}  // namespace
}  // namespace appcore

int main(int argc, char** argv) {
    using namespace appcore;
    Options options;
    const Command* command = nullptr;
    const int parsed = ParseArguments(host::CommandLineArguments(argc, argv), &options, &command);
    if (parsed >= 0) return parsed;
    if (options.child) GuardChildProcess();
    Report report(options.json || options.child, options.child);
    // The records' schema (docs/appcore-records.schema.json) comes first;
    // a child's records are its parent's, which has written it.
    if (options.json && !options.child)
        report.Line("appcore",
                    Json{{"schema_version", std::stoi(APPCORE_SCHEMA_VERSION)}, {"version", APPCORE_VERSION},
                         {"command", options.command}},
                    "");
    try {
        const bool isolated = !options.child && (command->isolation == Isolation::kAlways ||
                                                 (command->isolation == Isolation::kOnRequest && options.isolate));
        const int rc = isolated ? command->isolated(options, report) : command->run(options, report);
        // Every step is over: a child that ends now ends by itself. (Not
        // written when an exception left a step; the exception counts of
        // the plug-ins' own runtimes are no guide to that.)
        if (options.child) report.Line("step", Json{{"step", ""}}, "no step");
        return rc;
    } catch (const std::exception& e) {
        // From our own side (memory, output), or from a plug-in's code that
        // the loader let through (a static constructor's).
        report.Error(std::string("stopped by an exception: ") + e.what());
        return options.child ? int(kThrewExitCode) : int(kBadInput);
    } catch (...) {
        report.Error("stopped by an exception that a plug-in let escape");
        return options.child ? int(kThrewExitCode) : int(kBadInput);
    }
}
