/// The running process and child processes, for hosts and tests.
/// @file
#ifndef APPCORE_HOST_PROCESS_H
#define APPCORE_HOST_PROCESS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/Text.h"

namespace appcore {
namespace host {

/// The program's arguments as UTF-8, argv[0] included. On Windows they are
/// taken from the wide command line, so they survive any code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

/// The running process's id.
uint32_t CurrentProcessId();

/// How a child process ended and what it wrote.
struct ProcessOutput {
    int exitCode = -1;  ///< its exit code; -1 until it ended
    std::string out;  ///< standard output, as written
    std::string err;  ///< standard error
    bool timedOut = false;  ///< killed once the time given ran out
};

/// Runs the program with the arguments (UTF-8) and waits for it to end, or,
/// with a timeout, at most that many milliseconds before it is killed. False
/// when it could not be started; then *error says why.
bool RunProcess(const WString& program, const std::vector<std::string>& args, ProcessOutput* result,
                std::string* error = nullptr, uint32_t timeoutMs = 0);

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_PROCESS_H
