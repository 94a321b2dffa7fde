// A plug-in that counts and announces each new total as an event. It adds
// through a library of its own, shipped beside it (CounterTotal.h).
#include <stdexcept>

#include "Counter.h"
#include "CounterTotal.h"
#include "IAppCore.h"

using namespace IAPP_interface;

namespace {

IAppCore* g_pCore = nullptr;
void* g_hCounter = nullptr;

class Counter : public ICounter {
public:
    // A sum that leaves int32_t changes nothing: the library's exception
    // is caught here.
    int32_t Add(int32_t n) override {
        try {
            m_Total = CounterTotalAdd(m_Total, n);
        } catch (const std::overflow_error&) {
            return m_Total;
        }
        g_pCore->FireEvent(OUTSIDE_EVENT_COUNTED, static_cast<uintptr_t>(m_Total), 0, 1);
        return m_Total;
    }

private:
    int32_t m_Total = 0;
};

Counter g_Counter;

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    g_hCounter = core->RegisterInterface(OUTSIDE_NAME_COUNTER, static_cast<ICounter*>(&g_Counter));
    return g_hCounter ? 0 : 1;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_hCounter) g_pCore->UnregisterInterface(g_hCounter);
    g_hCounter = nullptr;
    return 0;
}
