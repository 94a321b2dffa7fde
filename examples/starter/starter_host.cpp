// A host to start from: it loads the core, enters one plug-in in the
// catalogue, asks for the interface that plug-in registers (the core loads and
// starts it on demand), posts an event, runs the message loop until the event
// has come, and shuts everything down in the order the core expects.
//   starter_host [<plug-in library> <interface name it registers>]
// The message loop is the host's job: posted events are fired on the thread
// that loaded the core, only while that thread dispatches messages. This loop
// sleeps until a message comes (the loop's descriptor on Linux,
// MsgWaitForMultipleObjects on Windows), so an idle host costs nothing. The
// host library (AppCore::host) loads the core, makes the catalogue's record
// and runs the loop, as it does for every host of the project.
#include <stdio.h>

#include <chrono>
#include <string>

#include "IAppCore.h"
#include "host/CoreModule.h"
#include "host/FileSystem.h"
#include "host/MessageLoop.h"
#include "host/Plugin.h"
#include "host/PluginLibrary.h"

using namespace IAPP_interface;
namespace host = appcore::host;

namespace {

enum : uint32_t { kHello = 1000 };

// Listeners run on the thread that fires; this one only notes what it hears.
struct Printer : IEventListener {
    bool helloArrived = false;
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (id == IAPP_EVENT_REGISTERED || id == IAPP_EVENT_UNREGISTERED) {
            // The name is valid only while the delivery lasts.
            printf("starter: event %u (%s) %s\n", unsigned(id), id == 1 ? "registered" : "withdrawn",
                   host::EventName(id, p2).c_str());
        } else if (id == kHello) {
            printf("starter: posted event %u arrived with %lu\n", unsigned(id), static_cast<unsigned long>(p1));
            helloArrived = true;
        }
    }
};

int Fail(const std::string& what) {
    fprintf(stderr, "starter: %s\n", what.c_str());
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
        // The catalogue takes the path as it is, and the system's loader
        // would search for a relative one: from the current folder, as given.
        const host::WString path = host::AbsolutePath(host::FromUtf8(argv[1]));
        PluginInfo info;
        std::string error;
        if (!host::MakePluginInfo(host::FromUtf8(argv[2]), path, &info, &error)) return Fail(error);
        static_cast<IPluginList*>(p)->AddPlugin(info);
        void* provided = nullptr;
        if (core->QueryInterface(info.name, &provided) != 0) {
            // The core tells only that the name was not found; the reason is
            // the file's, or the loader's when this host opens it itself.
            const std::string shown = "\"" + host::ToUtf8(path) + "\"";
            const std::string notAFile = host::WhyNotAFile(path);
            if (!notAFile.empty()) return Fail("the plug-in " + shown + " did not load: " + notAFile);
            host::PluginLibrary library;
            if (!library.Open(path, &error)) return Fail("the plug-in " + shown + " did not load: " + error);
            if (!library.HasStartup()) return Fail("the plug-in " + shown + " does not export Dll_Startup");
            return Fail("the plug-in " + shown + " loaded, but its start failed or did not register " +
                        std::string(argv[2]) + " (appcore inspect tells more)");
        }
        printf("starter: %s is loaded\n", argv[2]);
    }

    if (core->PostEvent(kHello, 42, 0, nullptr) != 0) return Fail("the post was refused");
    // Each round dispatches a message, or sleeps until one comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!printer.helloArrived && std::chrono::steady_clock::now() < deadline) host::PumpOne(100);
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
    const host::WString path = host::CoreModule::BesideExecutable();
#else
    const host::WString path = host::FromUtf8(APPCORE_MODULE);
#endif
    host::CoreModule module;
    std::string error;
    if (!module.Load(path, &error)) return Fail(error);
    const int result = Run(module.Core(), argc, argv);
    // Every listener hears event 0 and every plug-in is shut down, on this
    // thread, before the module goes.
    module.Close();
    if (result == 0) printf("starter: done\n");
    return result;
}
