// A run in the Trace Event Format, the JSON that Perfetto and Chromium's
// trace viewer open: one lane per thread, slices for the steps, an instant
// for every event, and a flow from each post to its delivery and completion.
#ifndef APPCORE_TRACE_H
#define APPCORE_TRACE_H

#include <stdint.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Report.h"

namespace appcore {

class Trace {
public:
    // Disabled (it records nothing) when file is empty. Times come from the
    // report, threads are numbered as the report numbers them.
    Trace(Report& report, const std::string& file);

    bool Enabled() const { return !m_File.empty(); }

    // A slice on the calling thread that began at beganMs and ends now.
    void Slice(const std::string& name, const char* category, double beganMs, const Json& args = Json::object());
    void Instant(const std::string& name, const char* category, const Json& args);
    // One step of flow id, at now on the calling thread: phase 's' (the
    // post), 't' (the delivery) or 'f' (the completion). It belongs to the
    // slice around it, which the caller records with Slice.
    void Flow(char phase, int id, const std::string& name);

    // Writes the file; false with *error when it cannot be written.
    bool Write(std::string* error) const;

private:
    Json Event(char phase, const std::string& name, const char* category, double ms);

    Report& m_Report;
    const std::string m_File;
    mutable std::mutex m_Lock;
    std::vector<Json> m_Events;
    std::set<int> m_Threads;
};

// Times a scope as a slice of the trace.
class TraceSlice {
public:
    TraceSlice(Trace& trace, std::string name, const char* category, Report& report)
        : m_Trace(trace), m_Name(std::move(name)), m_Category(category), m_BeganMs(report.Ms()) {}
    ~TraceSlice() {
        if (m_Trace.Enabled()) m_Trace.Slice(m_Name, m_Category, m_BeganMs, m_Args);
    }
    TraceSlice(const TraceSlice&) = delete;
    TraceSlice& operator=(const TraceSlice&) = delete;
    Json& Args() { return m_Args; }

private:
    Trace& m_Trace;
    const std::string m_Name;
    const char* m_Category;
    const double m_BeganMs;
    Json m_Args = Json::object();
};

}  // namespace appcore

#endif  // APPCORE_TRACE_H
