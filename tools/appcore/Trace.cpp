/*
 * Gathers the events of a run in memory and puts them in a file only when Write is called. Slice,
 * Instant and Flow share one path: read the report's clock, take the lock, let Event build the
 * common members, add their own and append. Event also notes each thread number it meets, from
 * which Write names the lanes.
 */
#include "Trace.h"

#include "host/FileSystem.h"
#include "host/Process.h"

namespace appcore {

Trace::Trace(Report& report, const std::string& file) : m_Report(report), m_File(file) {}

// The caller holds m_Lock, since this adds to m_Threads. Report::Thread takes the report's lock
// inside it; keep that order.
Json Trace::Event(char phase, const std::string& name, const char* category, double ms) {
    const int thread = m_Report.Thread();
    m_Threads.insert(thread);
    // Microseconds, as the format counts them.
    return Json{{"ph", std::string(1, phase)}, {"name", name}, {"cat", category},
                {"ts", Round3(ms * 1000)}, {"pid", 1}, {"tid", thread}};
}

// Recorded when the step ends, so an inner slice is stored before the one around it. Begun at 2 ms
// and ended at 3.5, it gets ts 2000 and dur 1500.
void Trace::Slice(const std::string& name, const char* category, double beganMs, const Json& args) {
    if (!Enabled()) return;
    const double now = m_Report.Ms();
    std::lock_guard<std::mutex> lock(m_Lock);
    Json e = Event('X', name, category, beganMs);
    e["dur"] = Round3((now - beganMs) * 1000);
    if (!args.empty()) e["args"] = args;
    m_Events.push_back(std::move(e));
}

void Trace::Instant(const std::string& name, const char* category, const Json& args) {
    if (!Enabled()) return;
    const double now = m_Report.Ms();
    std::lock_guard<std::mutex> lock(m_Lock);
    Json e = Event('i', name, category, now);
    // Scope "t" ties the instant to its thread's lane alone.
    e["s"] = "t";
    e["args"] = args;
    m_Events.push_back(std::move(e));
}

void Trace::Flow(char phase, int id, const std::string& name) {
    if (!Enabled()) return;
    const double now = m_Report.Ms();
    std::lock_guard<std::mutex> lock(m_Lock);
    Json e = Event(phase, name, "post", now);
    e["id"] = id;
    // The end binds to the slice it lies in, as the start and steps do.
    if (phase == 'f') e["bp"] = "e";
    m_Events.push_back(std::move(e));
}

// Copies the events rather than moving them, so they remain after a write. Recording threads wait
// until the file is done.
bool Trace::Write(std::string* error) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    Json events = Json::array();
    // Phase "M" is metadata, which needs no time; its pid and tid must match those Event gives.
    events.push_back(Json{{"ph", "M"}, {"name", "process_name"}, {"pid", 1}, {"tid", 1}, {"args", {{"name", "appcore"}}}});
    for (int thread : m_Threads) {
        const std::string name = thread == 1 ? "main (loads the core, runs the message loop)" : "thread " + std::to_string(thread);
        events.push_back(Json{{"ph", "M"}, {"name", "thread_name"}, {"pid", 1}, {"tid", thread}, {"args", {{"name", name}}}});
    }
    for (const Json& e : m_Events) events.push_back(e);
    const Json trace{{"traceEvents", events}, {"displayTimeUnit", "ms"}};
    if (host::WriteFile(host::FromUtf8(m_File), trace.dump(1, ' ', false, Json::error_handler_t::replace) + "\n"))
        return true;
    *error = "cannot write the trace " + Quoted(m_File);
    return false;
}

}  // namespace appcore
