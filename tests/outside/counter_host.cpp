// A host of its own: loads the installed core module, enters the outside
// plug-in in the catalogue, gets it loaded on demand, hears the events it
// fires and one the host posts, and shuts it all down.
//   outside_host <core module> <plug-in library>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "Counter.h"
#include "IAppCore.h"
#include "IAppVersion.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>

#include "AppLoop.h"
#endif

using namespace IAPP_interface;

namespace {

enum { kPosted = OUTSIDE_EVENT_COUNTED + 1 };

struct Recorder : IEventListener {
    std::vector<uintptr_t> counted;
    bool posted = false;
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t) override {
        if (id == OUTSIDE_EVENT_COUNTED) counted.push_back(p1);
        if (id == kPosted && p1 == 7) posted = true;
    }
};

// The test passes plain ASCII paths; anything else is refused, not mangled.
bool ToWide(const char* text, WChar* out, size_t size) {
    const size_t n = strlen(text);
    if (n + 1 > size) return false;
    for (size_t i = 0; i <= n; ++i) {
        if (static_cast<unsigned char>(text[i]) > 0x7f) return false;
        out[i] = static_cast<WChar>(text[i]);
    }
    return true;
}

int Fail(const char* what) {
    fprintf(stderr, "outside host: %s\n", what);
    return 1;
}

// One round of the loading thread's message loop: what is queued, then a
// sleep until a message comes (at most 100 ms).
void PumpOnce() {
#ifdef _WIN32
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
#else
    AppLoopMsg msg;
    while (AppLoop_PeekMessage(&msg, 1)) AppLoop_DispatchMessage(&msg);
    pollfd fd = {AppLoop_GetEventFd(), POLLIN, 0};
    poll(&fd, 1, 100);
#endif
}

int Run(IAppCore* core, const char* pluginPath) {
    void* p = nullptr;
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &p) != 0) return Fail("no event manager");
    IEvent* events = static_cast<IEvent*>(p);
    Recorder recorder;
    if (events->Subscribe(0, &recorder) != 0) return Fail("Subscribe refused");

    if (core->QueryInterface(IAPP_NAME_PLUGINLST, &p) != 0) return Fail("no catalogue");
    PluginInfo info = {};
    if (!ToWide("outside_counter", info.name, IAPP_PLUGIN_NAME_CHARS) ||
        !ToWide(pluginPath, info.path, IAPP_PLUGIN_PATH_CHARS))
        return Fail("the plug-in path is not plain ASCII or too long");
    if (static_cast<IPluginList*>(p)->AddPlugin(info) != 0) return Fail("AddPlugin refused");

    if (core->QueryInterface(OUTSIDE_NAME_COUNTER, &p) != 0) return Fail("outside_counter was not loaded on demand");
    ICounter* counter = static_cast<ICounter*>(p);
    if (counter->Add(2) != 2 || counter->Add(3) != 5) return Fail("the counter counts wrong");
    if (recorder.counted != std::vector<uintptr_t>{2, 5}) return Fail("the counter's events were not heard");

    if (core->PostEvent(kPosted, 7, 0, nullptr) != 0) return Fail("PostEvent refused");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!recorder.posted && std::chrono::steady_clock::now() < deadline) PumpOnce();
    if (!recorder.posted) return Fail("the posted event never fired");
    events->Unsubscribe(&recorder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: outside_host <core module> <plug-in library>\n");
        return 2;
    }
#ifdef _WIN32
    WChar corePath[MAX_PATH];
    if (!ToWide(argv[1], corePath, MAX_PATH)) return Fail("the core path is not plain ASCII or too long");
    // The core's own imports (the x86 runtime) are found beside it.
    HMODULE module = LoadLibraryExW(corePath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        fprintf(stderr, "outside host: cannot load the core module (error %lu)\n", GetLastError());
        return 1;
    }
    auto create = reinterpret_cast<CreateIAppCoreFn>(reinterpret_cast<void*>(GetProcAddress(module, "Instance_CreateIAppCore")));
    auto destroy = reinterpret_cast<DestroyIAppCoreFn>(reinterpret_cast<void*>(GetProcAddress(module, "Instance_DestroyIAppCore")));
#else
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) return Fail(dlerror());
    auto create = reinterpret_cast<CreateIAppCoreFn>(dlsym(module, "Instance_CreateIAppCore"));
    auto destroy = reinterpret_cast<DestroyIAppCoreFn>(dlsym(module, "Instance_DestroyIAppCore"));
#endif
    if (!create || !destroy) return Fail("not the core module: its exports are missing");
    const int result = Run(create(), argv[2]);
    destroy();
#ifdef _WIN32
    FreeLibrary(module);
#else
    dlclose(module);
#endif
    if (result == 0) printf("outside host: ok (AppCore %s)\n", IAPP_VERSION_STRING);
    return result;
}
