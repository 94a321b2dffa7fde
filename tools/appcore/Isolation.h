// Running a plug-in's code in a child process of appcore's own, so that
// its crash, abort or hang is reported instead of shared.
//
// The child is appcore itself with --child: it writes JSON lines, each with
// the human text beside the fields, and a "step" line before every step it
// takes a plug-in through, and an empty step once all are over. A watchdog
// ends it with kHungExitCode once a step outlives its time limit. The parent
// forwards what the child wrote and, if the child did not end by itself,
// says in which step and how it ended.
#ifndef APPCORE_ISOLATION_H
#define APPCORE_ISOLATION_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Report.h"

namespace appcore {

// The child's side: announces each step and ends the process when one
// takes longer than its limit. Disabled (it does nothing) outside a child.
class Watchdog {
public:
    Watchdog(Report& report, bool enabled, uint32_t limitMs);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts the named step; extraMs adds to the limit a step that waits on
    // purpose (the message loop).
    void Step(const std::string& name, uint32_t extraMs = 0);
    // No step runs: nothing is timed.
    void Idle();

private:
    void Watch();

    Report& m_Report;
    const bool m_bEnabled;
    const uint32_t m_LimitMs;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bRunning = false, m_bTimed = false, m_bStop = false;
    std::chrono::steady_clock::time_point m_Deadline;
    std::thread m_Thread;
};

// How the child ended.
struct ChildEnd {
    bool finished = false;  // by itself, with one of appcore's exit codes
    int exitCode = -1;
    std::string step;       // the last step it announced
    std::string how;        // unless finished: "crashed", "aborted", "hung", ...
    std::string detail;     // "signal 11, SIGSEGV", "exception 0xC0000005, ...", "no end within 5000 ms"
    bool wroteSummary = false;  // its own summary record came through
};

// The backstop for a child of so many steps of stepMs each, plus extraMs.
uint32_t Backstop(uint32_t stepMs, size_t steps, uint32_t extraMs);

// Runs appcore with the arguments (after --child, which is added) and
// forwards its lines to the report; consume sees every record first and
// keeps the ones it returns true for. backstopMs ends a child whose
// watchdog could not (0: the step limit times the steps, generously).
ChildEnd RunChild(Report& report, const std::vector<std::string>& args, uint32_t limitMs, uint32_t backstopMs,
                  const std::function<bool(const Json&)>& consume = nullptr);

// "crashed in Dll_Startup (signal 11, SIGSEGV)", for messages.
std::string Describe(const ChildEnd& end);

}  // namespace appcore

#endif  // APPCORE_ISOLATION_H
