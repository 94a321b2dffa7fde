// Misbehaving plug-ins for inspect, check and run --isolate. The leaky one
// registers two interfaces and a listener and withdraws only one interface
// in Dll_Shutdown; the throwing one lets an exception out of Dll_Startup.
// With FAULT_CRASH, FAULT_ABORT, FAULT_HANG, FAULT_THROW or FAULT_EXIT one faults in
// Dll_Startup, or with AT_LOAD in a static constructor, while its library
// loads. With ASK_FOR one asks for that name while it starts.
#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "IAppCore.h"

using namespace IAPP_interface;

// IAPP_TEXT of a macro's expansion.
#define WIDE_(s) IAPP_TEXT(s)
#define WIDE(s) WIDE_(s)

namespace {

#if defined(FAULT_CRASH) || defined(FAULT_ABORT) || defined(FAULT_HANG) || defined(FAULT_THROW) || defined(FAULT_EXIT)
#define FAULTY 1
void Fault() {
#if defined(FAULT_CRASH)
    // A store to an unmapped page, through a volatile pointer so that the
    // compiler cannot tell where it goes; not null, which UBSan would catch
    // first.
    volatile char* volatile nowhere = reinterpret_cast<char*>(16);
    *nowhere = 1;
#elif defined(FAULT_ABORT)
    abort();
#elif defined(FAULT_EXIT)
    exit(1);
#elif defined(FAULT_HANG)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#else
    throw std::runtime_error("the plug-in gives up");
#endif
}
#endif

#if defined(FAULTY) && defined(AT_LOAD)
struct FaultWhenLoaded {
    FaultWhenLoaded() { Fault(); }
} g_FaultWhenLoaded;
#endif

#if !defined(FAULTY) && !defined(ASK_FOR)
struct Listener : IEventListener {
    void OnEvent(uint32_t, uintptr_t, uintptr_t) override {}
};

int g_Kept, g_Withdrawn;
Listener g_Listener;
IAppCore* g_pCore = nullptr;
void* g_hWithdrawn = nullptr;
#endif

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
#if defined(ASK_FOR)
    // Asks for the other one of a pair that asks back: a cycle.
    void* other = nullptr;
    core->QueryInterface(WIDE(ASK_FOR), &other);
    static int s_Mine;
    core->RegisterInterface(WIDE(PLUGIN_ID), &s_Mine);
    return 0;
#elif defined(FAULTY)
    (void)core;
#if !defined(AT_LOAD)
    Fault();
#endif
    return 0;
#else
    g_pCore = core;
    core->RegisterInterface(IAPP_TEXT("leaky_kept"), &g_Kept);
    g_hWithdrawn = core->RegisterInterface(IAPP_TEXT("leaky_withdrawn"), &g_Withdrawn);
    void* events = nullptr;
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &events) == 0)
        static_cast<IEvent*>(events)->Subscribe(3, &g_Listener);
    return 0;
#endif
}

IAPP_EXPORT int32_t Dll_Shutdown() {
#if !defined(FAULTY) && !defined(ASK_FOR)
    if (g_pCore && g_hWithdrawn) g_pCore->UnregisterInterface(g_hWithdrawn);
#endif
    return 0;
}
