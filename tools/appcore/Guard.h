// What appcore needs of the system to keep a plug-in's faults in a child
// process: one file per platform (linux/, win/), chosen by the build.
#ifndef APPCORE_GUARD_H
#define APPCORE_GUARD_H

#include <string>

#include "platform/Text.h"

namespace appcore {

// The exit code of a child whose step outlived its time limit, and of one
// that an exception left in the middle of a step.
enum { kHungExitCode = 124, kThrewExitCode = 125 };

// Called first thing in a child: a crash ends the process at once, with the
// signal (Linux) or with the exception code as its exit code (Windows),
// without a sanitizer's report, a debugger or a crash dialog.
void GuardChildProcess();

// Ends the process now with the code, from any thread, running nothing of
// anyone's exit handlers: another thread may be stuck anywhere.
[[noreturn]] void ExitNow(int code);

// How a child that ended with this exit code ended, for a code that none of
// appcore's own ends (0, 1, 2, kHungExitCode) gives: how is "crashed",
// "aborted" or "exited"; the result describes it ("signal 11, SIGSEGV").
std::string DescribeEnd(int exitCode, std::string* how);

// Whether the library is loaded in this process, without loading it.
bool IsLibraryLoaded(const platform::WString& path);

}  // namespace appcore

#endif  // APPCORE_GUARD_H
