// A child process that a test talks to while it runs: its standard output
// and error go to files that the test reads as they grow.
#ifndef APPCORE_TESTS_LIVEPROCESS_H
#define APPCORE_TESTS_LIVEPROCESS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/Text.h"

namespace appcore {
namespace test {

class LiveProcess {
public:
    LiveProcess() = default;
    // Kills it if it still runs.
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // Starts the program; its output goes to outFile and errFile. False,
    // with *error, when it could not start.
    bool Start(const platform::WString& program, const std::vector<std::string>& args, const platform::WString& outFile,
               const platform::WString& errFile, std::string* error);
    // What it wrote so far.
    std::string Out() const;
    std::string Err() const;
    // Asks it to stop as Ctrl-C does (SIGINT; on Windows a Ctrl-Break to its
    // process group); false when the system would not deliver it.
    bool Interrupt();
    // Waits at most ms for it to end; -1 when it did not (then it is killed).
    int Wait(uint32_t ms);

private:
    platform::WString m_Out, m_Err;
#if defined(_WIN32)
    void* m_hProcess = nullptr;
    uint32_t m_Id = 0;
#else
    int m_Pid = -1;
#endif
    bool m_bEnded = false;
    int m_ExitCode = -1;
};

}  // namespace test
}  // namespace appcore

#endif  // APPCORE_TESTS_LIVEPROCESS_H
