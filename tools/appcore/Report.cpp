#include "Report.h"

#include <stdio.h>

#include "host/Process.h"
#include "platform/Thread.h"

namespace appcore {

namespace {
// The member that carries a child's human text beside its fields.
const char kHumanKey[] = "human";
}  // namespace

// The constructing thread takes number 1, which Write prints as "main", so the report has to be
// made on the main thread.
Report::Report(bool json, bool withText) : m_bJson(json), m_bWithText(withText), m_Start(std::chrono::steady_clock::now()) {
    m_Threads[platform::CurrentThreadId()] = 1;
}

double Report::Ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_Start).count();
}

int Report::Thread() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return ThreadNumber();
}

// emplace leaves a known thread's number alone. The size is read before the insertion, so with
// only the first thread in the map the next one gets 1 + 1 = 2.
int Report::ThreadNumber() {
    auto it = m_Threads.emplace(platform::CurrentThreadId(), static_cast<int>(m_Threads.size()) + 1).first;
    return it->second;
}

void Report::Line(const char* what, const Json& fields, const std::string& text) {
    // Taken before the lock, so waiting for another thread's line does not make this step look
    // later.
    const double ms = Ms();
    std::lock_guard<std::mutex> lock(m_Lock);
    const int thread = ThreadNumber();
    Json object = Json::object();
    if (m_bJson) {
        object["ms"] = Round3(ms);
        object["thread"] = thread;
        object["what"] = what;
        for (auto it = fields.begin(); it != fields.end(); ++it) object[it.key()] = it.value();
        if (m_bWithText) object[kHumanKey] = text;
    }
    Write(object, ms, thread, text);
}

void Report::Forward(Json record, double childBeganMs) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A record at 12.5 from a child begun at 100 is stamped 112.5; one without "ms" counts as 0.
    // The thread number stays the child's own, so its thread 1 also shows as "main".
    const double ms = record.value("ms", 0.0) + childBeganMs;
    const int thread = record.value("thread", 1);
    const std::string text = record.value(kHumanKey, "");
    // Read above before it is dropped here; it stays only when this report carries the text too.
    if (!m_bWithText) record.erase(kHumanKey);
    record["ms"] = Round3(ms);
    Write(record, ms, thread, text);
}

// Under m_Lock.
void Report::Write(const Json& object, double ms, int thread, const std::string& text) {
    std::string line;
    if (m_bJson) {
        // Names and paths come from plug-ins and files: never let a stray
        // byte stop the report.
        line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        char stamp[64];
        snprintf(stamp, sizeof stamp, "%10.3f ms  %-9s ", ms,
                 thread == 1 ? "main" : ("thread " + std::to_string(thread)).c_str());
        line = stamp + text;
    }
    line += '\n';
    // Written by length, so a NUL inside the text does not cut the line short.
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

void Report::Raw(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_Lock);
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void Report::RawError(const std::string& text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void Report::Error(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_Lock);
    fprintf(stderr, "appcore: %s\n", message.c_str());
    fflush(stderr);
}

void Report::Warning(const std::string& message) { Error("warning: " + message); }

std::string Hex(uintptr_t value) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

std::string EventId(uint32_t id) { return std::to_string(id) + " [" + Hex(id) + "]"; }

}  // namespace appcore

namespace appcore {

// Adding a half before the cast cuts the fraction rounds to nearest for values from zero up:
// 1.2346 becomes 1235.1, then 1235, then 1.235.
double Round3(double ms) { return static_cast<double>(static_cast<int64_t>(ms * 1000 + 0.5)) / 1000; }

std::string Millis(double ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f ms", ms);
    return buf;
}

std::string List(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out.empty() ? "none" : out;
}

}  // namespace appcore
