// A minimal host: loads the core module, publishes an interface, listens to
// the announcements and looks the core's own services up.
#include <stdio.h>

#include "IAppCore.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

using namespace IAPP_interface;

namespace {

class Printer : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (id == IAPP_EVENT_REGISTERED || id == IAPP_EVENT_UNREGISTERED)
            printf("  event %u: %s \"%s\"\n", id, id == 1 ? "registered" : "withdrawn",
                   platform::ToUtf8(reinterpret_cast<const WChar*>(p2)).c_str());
        else
            printf("  event %u (%lu, %lu)\n", id, static_cast<unsigned long>(p1),
                   static_cast<unsigned long>(p2));
    }
};

struct Greeter {
    const char* greeting = "hello from the host";
};

}  // namespace

int main() {
    const platform::WString path = platform::ExecutableDirectory() + platform::LibraryFileName(IAPP_TEXT("AppCore"));
    std::string error;
    platform::Library module(platform::OpenLibrary(path.c_str(), &error));
    if (!module) {
        fprintf(stderr, "cannot load the core module: %s\n", error.c_str());
        return 2;
    }
    auto create = reinterpret_cast<CreateIAppCoreFn>(module.Symbol("Instance_CreateIAppCore"));
    auto destroy = reinterpret_cast<DestroyIAppCoreFn>(module.Symbol("Instance_DestroyIAppCore"));
    if (!create || !destroy) {
        fprintf(stderr, "not the core module: its exports are missing\n");
        return 2;
    }
    IAppCore* core = create();

    void* p = nullptr;
    core->QueryInterface(IAPP_NAME_EVENTMAGR, &p);
    IEvent* events = static_cast<IEvent*>(p);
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
    printf("fire event 100\n");
    core->FireEvent(100, 1, 2, 1);
    printf("withdraw \"greeter\"\n");
    core->UnregisterInterface(handle);
    printf("query \"greeter\": %d\n", core->QueryInterface(IAPP_TEXT("greeter"), &found));
    printf("shut down\n");
    destroy();
    module.Reset();
    printf("done\n");
    return 0;
}
