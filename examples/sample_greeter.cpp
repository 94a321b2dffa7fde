// The smallest useful plug-in: it publishes one interface while it starts and
// withdraws it while it shuts down.
#include "IAppCore.h"
#include "IHostLog.h"
#include "SampleInterfaces.h"

using namespace IAPP_interface;

namespace {

class Greeter : public IGreeter {
public:
    const char* Greeting() override { return "hello from sample_greeter"; }
};

// A plug-in's state lives as long as its library: statics are the natural
// place, built when the library loads and gone when it unloads.
Greeter g_Greeter;
IAppCore* g_pCore = nullptr;
void* g_hGreeter = nullptr;  // the registration handle, to withdraw it again
appcore::IHostLog* g_pLog = nullptr;

void Log(const char* text) {
    if (g_pLog) g_pLog->Write("sample_greeter", text);
}

}  // namespace

// Called once, right after the library was loaded. 0 means started; anything
// else makes the core call Dll_Shutdown and unload the library again.
IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    // The host's log is optional: another host may not offer one.
    void* log = nullptr;
    if (core->QueryInterface(APPCORE_NAME_LOG, &log) == 0) g_pLog = static_cast<appcore::IHostLog*>(log);
    g_hGreeter = core->RegisterInterface(IAPP_TEXT("sample_greeter"), static_cast<IGreeter*>(&g_Greeter));
    Log(g_hGreeter ? "started, sample_greeter registered" : "sample_greeter is taken");
    return g_hGreeter ? 0 : 1;
}

// Called once before the library is unloaded. Withdraw what you registered:
// the core takes back what a plug-in leaves behind only as a fault, reported
// as such, since an entry left here would point into unloaded code.
IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_hGreeter) g_pCore->UnregisterInterface(g_hGreeter);
    g_hGreeter = nullptr;
    Log("shut down, sample_greeter withdrawn");
    g_pLog = nullptr;
    return 0;
}
