// A plug-in that needs another one: it asks the core for "sample_greeter" in
// its Dll_Startup, which loads and starts sample_greeter on demand (a chain
// of loads), and publishes "sample_chain" only once it has what it needs.
#include <string>

#include "IAppCore.h"
#include "IHostLog.h"
#include "SampleInterfaces.h"

using namespace IAPP_interface;

namespace {

class Chain : public IChain {
public:
    void SetGreeter(IGreeter* greeter) {
        m_pGreeter = greeter;
        m_Relay = std::string("sample_chain relays: ") + greeter->Greeting();
    }
    const char* Relay() override { return m_Relay.c_str(); }

private:
    IGreeter* m_pGreeter = nullptr;
    std::string m_Relay;  // stays inside this module; only its c_str() leaves
};

Chain g_Chain;
IAppCore* g_pCore = nullptr;
void* g_hChain = nullptr;
appcore::IHostLog* g_pLog = nullptr;

void Log(const std::string& text) {
    if (g_pLog) g_pLog->Write("sample_chain", text.c_str());
}

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    void* log = nullptr;
    if (core->QueryInterface(APPCORE_NAME_LOG, &log) == 0) g_pLog = static_cast<appcore::IHostLog*>(log);
    Log("starting, asking for sample_greeter");
    void* greeter = nullptr;
    if (core->QueryInterface(IAPP_TEXT("sample_greeter"), &greeter) != 0) {
        Log("sample_greeter is not available, cannot start");
        return 1;  // the core calls Dll_Shutdown and unloads this library
    }
    g_Chain.SetGreeter(static_cast<IGreeter*>(greeter));
    Log(std::string("got sample_greeter: ") + static_cast<IGreeter*>(greeter)->Greeting());
    g_hChain = core->RegisterInterface(IAPP_TEXT("sample_chain"), static_cast<IChain*>(&g_Chain));
    return g_hChain ? 0 : 1;
}

// Plug-ins are shut down in ascending order of their paths, not in reverse
// order of loading, so sample_greeter may already be gone here: do not call
// into another plug-in from Dll_Shutdown.
IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_hChain) g_pCore->UnregisterInterface(g_hChain);
    g_hChain = nullptr;
    Log("shut down, sample_chain withdrawn");
    g_pLog = nullptr;
    return 0;
}
