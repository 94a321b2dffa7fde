#include "Report.h"

#include <stdio.h>

#include "platform/Process.h"
#include "platform/Thread.h"

namespace appcore {

Report::Report(bool json) : m_bJson(json), m_Start(std::chrono::steady_clock::now()) {
    m_Threads[platform::CurrentThreadId()] = 1;
}

double Report::Ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_Start).count();
}

int Report::ThreadNumber() {
    auto it = m_Threads.emplace(platform::CurrentThreadId(), static_cast<int>(m_Threads.size()) + 1).first;
    return it->second;
}

void Report::Line(const char* what, const Json& fields, const std::string& text) {
    const double ms = Ms();
    std::lock_guard<std::mutex> lock(m_Lock);
    const int thread = ThreadNumber();
    std::string line;
    if (m_bJson) {
        Json object = Json::object();
        object["ms"] = Round3(ms);
        object["thread"] = thread;
        object["what"] = what;
        for (auto it = fields.begin(); it != fields.end(); ++it) object[it.key()] = it.value();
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
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

void Report::Error(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_Lock);
    fprintf(stderr, "appcore: %s\n", message.c_str());
    fflush(stderr);
}

void Report::Warning(const std::string& message) { Error("warning: " + message); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Hex(uintptr_t value) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace appcore

namespace appcore {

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
