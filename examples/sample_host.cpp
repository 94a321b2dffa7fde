// A minimal host: loads the core module, publishes an interface, listens to
// the announcements, fires an event and posts one, and runs the message loop
// on the loading thread until the posted event has been delivered.
//
// It uses the public headers and the core-module loader only. The message
// loop is the platform's own: user32's on Windows, the AppLoop library
// (AppLoop.h) on Linux. Posted events reach the listeners only while the
// thread that loaded the core runs its loop.
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>

#include "AppLoop.h"
#endif

#include <chrono>

#include "IAppCore.h"
#include "host/CoreModule.h"
#include "host/Plugin.h"

using namespace IAPP_interface;

namespace {

const uint32_t kPostedEvent = 200;

class Printer : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (id == IAPP_EVENT_REGISTERED || id == IAPP_EVENT_UNREGISTERED) {
            printf("  event %u: %s \"%s\"\n", id, id == IAPP_EVENT_REGISTERED ? "registered" : "withdrawn",
                   appcore::host::EventName(id, p2).c_str());
        } else {
            printf("  event %u (%lu, %lu)\n", id, static_cast<unsigned long>(p1), static_cast<unsigned long>(p2));
        }
        if (id == kPostedEvent) postedArrived = true;
    }
    bool postedArrived = false;
};

struct Greeter {
    const char* greeting = "hello from the host";
};

// Dispatches what the loop holds now, then waits up to waitMs for more.
void PumpOnce(int waitMs) {
#if defined(_WIN32)
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(waitMs), QS_ALLINPUT);
#else
    AppLoopMsg msg;
    while (AppLoop_PeekMessage(&msg, 1)) AppLoop_DispatchMessage(&msg);
    pollfd p = {AppLoop_GetEventFd(), POLLIN, 0};
    poll(&p, 1, waitMs);
#endif
}

}  // namespace

int main() {
    // The core module beside this program. It is destroyed and unloaded when
    // `module` goes out of scope; a host that must order its shutdown calls
    // Destroy() and Unload() itself, as below.
    appcore::host::CoreModule module;
    std::string error;
    if (!module.Load(appcore::host::CoreModule::BesideExecutable(), &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    IAppCore* core = module.Core();
    IEvent* events = module.Service<IEvent>(IAPP_NAME_EVENTMAGR);
    Printer printer;
    events->Subscribe(0, &printer);

    Greeter greeter;
    printf("register \"greeter\"\n");
    void* handle = core->RegisterInterface(IAPP_TEXT("greeter"), &greeter);
    printf("register \"greeter\" again: %s\n",
           core->RegisterInterface(IAPP_TEXT("greeter"), &greeter) ? "accepted" : "refused");
    void* found = nullptr;
    if (core->QueryInterface(IAPP_TEXT("greeter"), &found) == 0)
        printf("query \"greeter\": %s\n", static_cast<Greeter*>(found)->greeting);
    printf("fire event 100: delivered at once\n");
    core->FireEvent(100, 1, 2, 1);

    printf("post event %u: delivered by the message loop\n", kPostedEvent);
    if (core->PostEvent(kPostedEvent, 3, 4, nullptr) != 0) printf("  the post was refused\n");
    // A posted event takes a tick or two of the core's timer; a second is
    // plenty even on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!printer.postedArrived && std::chrono::steady_clock::now() < deadline) PumpOnce(10);
    if (!printer.postedArrived) printf("  not delivered within 2 s\n");

    printf("withdraw \"greeter\"\n");
    core->UnregisterInterface(handle);
    printf("query \"greeter\": %d\n", core->QueryInterface(IAPP_TEXT("greeter"), &found));
    printf("shut down\n");
    module.Destroy();
    module.Unload();
    printf("done\n");
    return printer.postedArrived ? 0 : 1;
}
