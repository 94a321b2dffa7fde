#include "Isolation.h"

#include <algorithm>

#include "Guard.h"
#include "platform/DynamicLibrary.h"
#include "host/Process.h"

namespace appcore {

Watchdog::Watchdog(Report& report, bool enabled, uint32_t limitMs)
    : m_Report(report), m_bEnabled(enabled && limitMs > 0), m_LimitMs(limitMs) {
    if (!m_bEnabled) return;
    m_Thread = std::thread(&Watchdog::Watch, this);
    // A thread that has not begun yet cannot begin while a library's
    // initialisation holds the Windows loader lock: wait until it runs.
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [this] { return m_bRunning; });
}

Watchdog::~Watchdog() {
    if (!m_bEnabled) return;
    {
        // The flag changes under the lock so that Watch cannot test it, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStop = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
}

void Watchdog::Step(const std::string& name, uint32_t extraMs) {
    if (!m_bEnabled) return;
    // Written before the step begins, so that the parent knows it even when
    // the step never returns.
    m_Report.Line("step", Json{{"step", name}, {"limit_ms", m_LimitMs + extraMs}}, "step: " + name);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bTimed = true;
        // Each step replaces the deadline of the one before, so no Idle is needed between them. A
        // limit of 5000 with 2000 extra lies 7000 ms ahead.
        m_Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_LimitMs + extraMs);
    }
    m_Changed.notify_all();
}

void Watchdog::Idle() {
    if (!m_bEnabled) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    // Watch need not be woken: at the old deadline it finds m_bTimed false and goes on to wait
    // without a limit.
    m_bTimed = false;
}

void Watchdog::Watch() {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_bRunning = true;
    m_Changed.notify_all();
    while (!m_bStop) {
        // Both waits release the lock. After a timeout the flag and the deadline are tested again,
        // because Step or Idle may have changed them before the lock was regained; the loop then
        // just goes round.
        if (!m_bTimed) {
            m_Changed.wait(lock);
        } else if (m_Changed.wait_until(lock, m_Deadline) == std::cv_status::timeout && m_bTimed &&
                   std::chrono::steady_clock::now() >= m_Deadline) {
            // The stuck thread may hold any lock, the report's included:
            // nothing more is written, the exit code says it.
            ExitNow(kHungExitCode);
        }
    }
}

namespace {

// Empty, so that nothing is started, without the program's folder: the bare
// name would start whatever the current folder holds under it.
platform::WString SelfPath() {
    const platform::WString folder = platform::ExecutableDirectory();
    return folder.empty() ? folder : folder + platform::FromUtf8(APPCORE_EXE_NAME);
}

}  // namespace

uint32_t Backstop(uint32_t stepMs, size_t steps, uint32_t extraMs) {
    // Computed in 64 bits and capped, so a large product cannot wrap round to a short limit. Ten
    // steps of 5000 ms plus 3000 give 53000.
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(stepMs) * steps + extraMs, 0xFFFFFFF0u));
}

ChildEnd RunChild(Report& report, const std::vector<std::string>& args, uint32_t limitMs, uint32_t backstopMs,
                  const std::function<bool(const Json&)>& consume) {
    std::vector<std::string> all{"--child"};
    all.insert(all.end(), args.begin(), args.end());
    const double began = report.Ms();
    host::ProcessOutput output;
    std::string error;
    ChildEnd end;
    if (!host::RunProcess(SelfPath(), all, &output, &error, backstopMs)) {
        end.how = "did not start";
        end.detail = error;
        return end;
    }
    uint32_t stepLimit = limitMs;
    bool stepOpen = false;
    size_t pos = 0;
    while (pos < output.out.size()) {
        size_t eol = output.out.find('\n', pos);
        if (eol == std::string::npos) eol = output.out.size();
        std::string line = output.out.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Parsing without exceptions yields a discarded value for text that is not JSON. Such
        // lines, and JSON without "what", are passed on raw.
        Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object() || !record.contains("what")) {
            // The plug-in's own writing to standard output.
            report.Raw(line);
            continue;
        }
        if (record["what"] == "step") {
            const std::string step = record.value("step", "");
            // An empty step closes the last one, but end.step keeps its name.
            stepOpen = !step.empty();
            if (stepOpen) end.step = step;
            stepLimit = record.value("limit_ms", limitMs);
            continue;
        }
        // Noted before consume is asked, so a summary counts even when consume keeps it.
        if (record["what"] == "summary") end.wroteSummary = true;
        if (consume && consume(record)) continue;
        report.Forward(record, began);
    }
    report.RawError(output.err);
    end.exitCode = output.exitCode;
    // Tested first, because the exit code of a child killed from outside says nothing about how
    // its own code fared.
    if (output.timedOut) {
        end.how = "hung";
        end.detail = "killed after " + std::to_string(backstopMs) + " ms";
    } else if (output.exitCode == kThrewExitCode && stepOpen) {
        end.how = "threw";
        end.detail = "an exception left it";
    } else if (output.exitCode == kHungExitCode) {
        end.how = "hung";
        end.detail = "no end within " + std::to_string(stepLimit) + " ms";
    } else if ((output.exitCode == 0 || output.exitCode == 1 || output.exitCode == 2) && !stepOpen) {
        // Codes 1 and 2 count as finished too: the child completed its work and reported a failure
        // itself.
        end.finished = true;
    } else if (output.exitCode == 0 || output.exitCode == 1 || output.exitCode == 2) {
        // Ended in the middle of a step: the plug-in called exit, or a
        // sanitizer stopped it.
        end.how = "exited";
        end.detail = "exit code " + std::to_string(output.exitCode);
    } else {
        end.detail = DescribeEnd(output.exitCode, &end.how);
    }
    return end;
}

// Meant for a child that did not finish; otherwise how is empty and the text would lack its
// beginning.
std::string Describe(const ChildEnd& end) {
    std::string text = end.how;
    if (!end.step.empty()) text += " in " + end.step;
    if (!end.detail.empty()) text += " (" + end.detail + ")";
    return text;
}

}  // namespace appcore
