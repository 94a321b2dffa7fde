// A host to start from: it loads the core, enters one plug-in in the
// catalogue, asks for the interface that plug-in registers (the core loads and
// starts it on demand), posts an event, runs the message loop until the event
// has come, and shuts everything down in the order the core expects.
//   starter_host [<plug-in library> <interface name it registers>]
// The message loop is the host's job: posted events are fired on the thread
// that loaded the core, only while that thread dispatches messages. This loop
// sleeps until a message comes (the loop's descriptor on Linux,
// MsgWaitForMultipleObjects on Windows), so an idle host costs nothing.
#include <stdio.h>
#include <string.h>

#include <chrono>

#include "IAppCore.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>

#include "AppLoop.h"
#endif

using namespace IAPP_interface;

namespace {

enum : uint32_t { kHello = 1000 };

// Listeners run on the thread that fires; this one only notes what it hears.
struct Printer : IEventListener {
    bool helloArrived = false;
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (id == IAPP_EVENT_REGISTERED || id == IAPP_EVENT_UNREGISTERED) {
            char name[128];
            const WChar* text = reinterpret_cast<const WChar*>(p2);
            size_t i = 0;
            for (; text && text[i] && i + 1 < sizeof name; ++i) name[i] = text[i] < 0x80 ? char(text[i]) : '?';
            name[i] = 0;
            printf("starter: event %u (%s) %s\n", unsigned(id), id == 1 ? "registered" : "withdrawn", name);
        } else if (id == kHello) {
            printf("starter: posted event %u arrived with %lu\n", unsigned(id), static_cast<unsigned long>(p1));
            helloArrived = true;
        }
    }
};

// Plain ASCII only; anything else is refused rather than mangled.
bool ToWide(const char* text, WChar* out, size_t size) {
    const size_t n = strlen(text);
    if (n + 1 > size) return false;
    for (size_t i = 0; i <= n; ++i) {
        if (static_cast<unsigned char>(text[i]) > 0x7f) return false;
        out[i] = static_cast<WChar>(text[i]);
    }
    return true;
}

// Dispatches what is queued, then sleeps until a message comes or the time is
// up.
void RunLoopFor(uint32_t ms) {
#ifdef _WIN32
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
#else
    AppLoopMsg msg;
    while (AppLoop_PeekMessage(&msg, 1)) AppLoop_DispatchMessage(&msg);
    pollfd fd = {AppLoop_GetEventFd(), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(ms));
    while (AppLoop_PeekMessage(&msg, 1)) AppLoop_DispatchMessage(&msg);
#endif
}

int Fail(const char* what) {
    fprintf(stderr, "starter: %s\n", what);
    return 1;
}

int Run(IAppCore* core, int argc, char** argv) {
    void* p = nullptr;
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &p) != 0) return Fail("no event manager");
    IEvent* events = static_cast<IEvent*>(p);
    Printer printer;
    events->Subscribe(0, &printer);

    if (argc == 3) {
        if (core->QueryInterface(IAPP_NAME_PLUGINLST, &p) != 0) return Fail("no catalogue");
        PluginInfo info = {};
        if (!ToWide(argv[2], info.name, IAPP_PLUGIN_NAME_CHARS) || !ToWide(argv[1], info.path, IAPP_PLUGIN_PATH_CHARS))
            return Fail("the plug-in path or name is not plain ASCII, or too long");
        static_cast<IPluginList*>(p)->AddPlugin(info);
        void* provided = nullptr;
        if (core->QueryInterface(info.name, &provided) != 0) return Fail("the plug-in did not load or register its name");
        printf("starter: %s is loaded\n", argv[2]);
    }

    if (core->PostEvent(kHello, 42, 0, nullptr) != 0) return Fail("the post was refused");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!printer.helloArrived && std::chrono::steady_clock::now() < deadline) RunLoopFor(100);
    events->Unsubscribe(&printer);
    if (!printer.helloArrived)
        return Fail("the posted event never came: the core has no window (under Wine, a prefix without the null graphics driver)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 3) {
        fprintf(stderr, "usage: starter_host [<plug-in library> <interface name it registers>]\n");
        return 2;
    }
#ifdef _WIN32
    // The core beside the program, where appcore_add_host put it; its own
    // imports (the x86 runtime) beside it too.
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
    if (n == 0 || n + 12 > MAX_PATH) return Fail("cannot tell the program's folder");
    wcscpy(path + n, L"AppCore.dll");
    HMODULE module = LoadLibraryW(path);
    if (!module) return Fail("cannot load AppCore.dll beside the program");
    auto create = reinterpret_cast<CreateIAppCoreFn>(reinterpret_cast<void*>(GetProcAddress(module, "Instance_CreateIAppCore")));
    auto destroy = reinterpret_cast<DestroyIAppCoreFn>(reinterpret_cast<void*>(GetProcAddress(module, "Instance_DestroyIAppCore")));
#else
    void* module = dlopen(APPCORE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) return Fail(dlerror());
    auto create = reinterpret_cast<CreateIAppCoreFn>(dlsym(module, "Instance_CreateIAppCore"));
    auto destroy = reinterpret_cast<DestroyIAppCoreFn>(dlsym(module, "Instance_DestroyIAppCore"));
#endif
    if (!create || !destroy) return Fail("not the core module: its exports are missing");
    const int result = Run(create(), argc, argv);
    // Every listener hears event 0 and every plug-in is shut down, on this
    // thread, before the module goes.
    destroy();
#ifdef _WIN32
    FreeLibrary(module);
#else
    dlclose(module);
#endif
    if (result == 0) printf("starter: done\n");
    return result;
}
