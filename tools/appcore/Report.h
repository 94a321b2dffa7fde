// What appcore writes: one line per step, as text or as one JSON object a
// line, stamped with the time since start and the thread it happened on.
// Messages about bad input go to standard error in both forms.
#ifndef APPCORE_REPORT_H
#define APPCORE_REPORT_H

#include <stdint.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/Text.h"

namespace appcore {

using Json = nlohmann::json;

class Report {
public:
    // withText (for a child of appcore's): every JSON object carries the
    // human form too, as "human".
    explicit Report(bool json, bool withText = false);

    // Safe from any thread. fields become members of the JSON object after
    // "ms", "thread" and "what"; text is the human form of the same step.
    void Line(const char* what, const Json& fields, const std::string& text);
    void Error(const std::string& message);
    void Warning(const std::string& message);
    // A record a child wrote, its time shifted by when the child began.
    void Forward(Json record, double childBeganMs);
    // Output a child wrote that is none of its records, passed on as it is.
    void Raw(const std::string& line);
    void RawError(const std::string& text);

    bool IsJson() const { return m_bJson; }
    // The calling thread's number, as the lines show it.
    int Thread();
    // Milliseconds since the report began.
    double Ms() const;

private:
    int ThreadNumber();  // 1 for the thread that made the report; under m_Lock

    void Write(const Json& object, double ms, int thread, const std::string& text);

    const bool m_bJson, m_bWithText;
    const std::chrono::steady_clock::time_point m_Start;
    std::mutex m_Lock;
    std::map<uint64_t, int> m_Threads;
};

// Text helpers shared by the commands.
using host::Quoted;
std::string Hex(uintptr_t value);
// An event id for people: decimal with its hex beside it, "100 [0x64]",
// as ids made from hashes are easier to recognise in hex. JSON records keep
// the plain number.
std::string EventId(uint32_t id);
// Milliseconds to three decimals, for durations in the JSON form.
double Round3(double ms);
// "1.234 ms", for the text form.
std::string Millis(double ms);
// "a, b, c"; "none" for none.
std::string List(const std::vector<std::string>& items);

}  // namespace appcore

#endif  // APPCORE_REPORT_H
