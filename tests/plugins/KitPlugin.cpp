// The test kit's own plug-in, a small one of the kind an author would test.
// It registers its name, listens on level 2 and answers:
//   - in Dll_Startup: a worker thread fires 505 (joined there), and 503 is
//     posted;
//   - on event 500 (p1): fires 501 (p1 + 1) at once and posts 502 (p1).
// Dll_Shutdown withdraws the listener and the name.
#include <thread>

#include "IAppCore.h"

using namespace IAPP_interface;

namespace {

IAppCore* g_pCore = nullptr;
IEvent* g_pEvents = nullptr;
void* g_hName = nullptr;
int g_Object;

class Answer : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t) override {
        if (id != 500) return;
        g_pCore->FireEvent(501, p1 + 1, 0, 1);
        g_pCore->PostEvent(502, p1, 0, nullptr);
    }
} g_Answer;

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    void* p = nullptr;
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &p) != 0) return 1;
    g_pEvents = static_cast<IEvent*>(p);
    g_hName = core->RegisterInterface(IAPP_TEXT("tp_kit"), &g_Object);
    g_pEvents->Subscribe(2, &g_Answer);
    std::thread([core] { core->FireEvent(505, 0, 0, 1); }).join();
    core->PostEvent(503, 0, 0, nullptr);
    return 0;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_pEvents) g_pEvents->Unsubscribe(&g_Answer);
    if (g_hName) g_pCore->UnregisterInterface(g_hName);
    g_hName = nullptr;
    return 0;
}
