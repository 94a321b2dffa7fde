// appcore's commands, one file each; main.cpp holds the table of them and
// parses the command line. What they share is here and in Common.cpp.
#ifndef APPCORE_COMMANDS_H
#define APPCORE_COMMANDS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Host.h"
#include "Isolation.h"
#include "Report.h"
#include "host/Catalogue.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace appcore {

// The catalogue file, as the host library reads it.
using host::Catalogue;
using host::CatalogueEntry;
using host::CatalogueProblem;
using host::ReadCatalogue;

// The time a plug-in gets for each step in a child process, unless told.
const uint32_t kDefaultTimeoutMs = 5000;

// Bad usage that only shows once the command line is parsed.
struct UsageError {
    std::string message;
};

// The command line, as every command's options fill it.
struct Options {
    bool json = false;
    bool child = false;  // this is the child of an appcore that isolates plug-ins
    std::string core;
    std::string command;
    std::string operand;
    std::vector<std::string> queries;
    struct Post {
        uint32_t id;
        uintptr_t p1, p2;
    };
    std::vector<std::string> postTexts;
    std::vector<Post> posts;
    uint32_t pumpMs = 1000;         // run
    uint32_t inspectPumpMs = 0;     // inspect
    std::string catalogue;          // inspect
    bool isolate = false;           // run
    uint32_t timeoutMs = kDefaultTimeoutMs;
    std::string trace;              // run
    std::string format = "dot";     // graph
    uint32_t watchMs = 0;           // watch --for; 0: until stopped
    // The command a child of this command runs, and what appcore and its
    // command were given, less the operand, as that child is given it: the
    // options its command takes.
    std::string childCommand;
    std::vector<std::string> forwarded;
};

// When a command runs in a child process of its own.
enum class Isolation {
    kNever,      // here (its own children, if any, are its business)
    kOnRequest,  // with --isolate
    kAlways,
};

// One entry of the table of commands.
struct Command {
    const char* name;
    const char* help;  // the description --help shows; null for a command that only appcore's children run
    void (*addOptions)(CLI::App* command, Options* o);
    // What the parser cannot check alone, once the line is parsed; throws
    // UsageError. Null: nothing to check.
    void (*validate)(const CLI::App& command, Options* o);
    int (*run)(const Options& o, Report& report);  // runs it in this process, as its child does
    Isolation isolation;
    const char* childCommand;  // the command its children run, with the options it was given; null: none
    int (*isolated)(const Options& o, Report& report);  // the parent's side of a run in a child
};

// run
void RunOptions(CLI::App* command, Options* o);
void RunValidate(const CLI::App& command, Options* o);
int Run(const Options& o, Report& report);
int IsolatedRun(const Options& o, Report& report);
// Fills o->posts from the --post texts; throws UsageError (run and watch).
void ParsePosts(Options* o);
// inspect
void InspectOptions(CLI::App* command, Options* o);
int Inspect(const Options& o, Report& report);
int IsolatedInspect(const Options& o, Report& report);
// check, and the probe of one library that it runs in a child
void CheckOptions(CLI::App* command, Options* o);
int Check(const Options& o, Report& report);
void ProbeOptions(CLI::App* command, Options* o);
int Probe(const Options& o, Report& report);
// graph
void GraphOptions(CLI::App* command, Options* o);
int Graph(const Options& o, Report& report);
int IsolatedGraph(const Options& o, Report& report);

// watch
void WatchOptions(CLI::App* command, Options* o);
void WatchValidate(const CLI::App& command, Options* o);
int Watch(const Options& o, Report& report);

// ---- shared by the commands (Common.cpp) ------------------------------------

// Milliseconds, as --pump and --timeout take them.
CLI::Option* AddMilliseconds(CLI::App* app, const std::string& name, uint32_t* value, uint32_t min,
                             const std::string& help);

// What run and watch both take: the catalogue, --query and --post.
void AddRunInputs(CLI::App* command, Options* o);

// Loads the core module that --core names, or the one beside appcore; false
// once the reason it did not load is reported.
bool LoadCore(const Options& o, Report& report, CoreModule& module, platform::WString* path);
IAPP_interface::IEvent* EventManager(Report& report, const CoreModule& module);

// Reads a catalogue for run, inspect and graph, where any fault in it is
// bad input.
bool ReadGoodCatalogue(Report& report, const std::string& file, Catalogue* catalogue);
bool FillCatalogue(Report& report, IAPP_interface::IAppCore* core, const Catalogue& catalogue);
// Removes every entry again, so that looking a name up can load nothing.
void EmptyCatalogue(IAPP_interface::IAppCore* core, const Catalogue& catalogue);

// What a command asks of the child it runs in.
struct ChildRun {
    ChildRun(std::string operand_, uint32_t backstopMs_) : operand(std::move(operand_)), backstopMs(backstopMs_) {}

    std::string operand;
    uint32_t backstopMs;  // ends a child whose watchdog cannot act
    std::function<bool(const Json&)> consume;  // as RunChild's
    // A child that did not end by itself is reported as a failure of the
    // operand, unless the command makes a finding of its own of it.
    bool reportFailure = true;
    // Then, when the child wrote no summary: the summary's fields beside
    // how and where it ended, and the text before that; none if empty.
    Json summaryFields;
    std::string summaryText;
};

// Runs the command's child, given what the command was, and reports how it
// ended unless it ended by itself.
ChildEnd RunInChild(const Options& o, Report& report, const ChildRun& run);

}  // namespace appcore

#endif  // APPCORE_COMMANDS_H
