// How the test plug-ins report to the test that loaded them. The test
// registers its probe in the core under TEST_PROBE_NAME; a plug-in takes it in
// Dll_Startup. Only plain C types cross: every module has its own C++ runtime
// on Windows.
#ifndef TESTS_PLUGINS_PROBE_H
#define TESTS_PLUGINS_PROBE_H

#include "IAppTypes.h"

#define TEST_PROBE_NAME IAPP_TEXT("test_probe")

namespace test {

struct IProbe {
    // Something was called on the plug-in: "startup", "shutdown", "unloaded"
    // (its static destruction ran, so the library was really freed).
    virtual void Called(const char* plugin, const char* what) = 0;
    // The result of a call the plug-in made, or an event id its listener heard.
    virtual void Result(const char* plugin, const char* what, intptr_t value) = 0;
    // The interface pointer the plug-in registered under its own name.
    virtual void Published(const char* plugin, void* pInterface) = 0;
    // A path or name the test hands the plug-in; null when it has none.
    virtual const IAPP_interface::WChar* Setting(const char* plugin, const char* key) = 0;
};

// What a plug-in built with PLUGIN_FIRES_FROM_METHOD registers under its id:
// its own code calling into the core, as a host calls the plug-in.
struct IFiring {
    virtual int32_t FireHere(uint32_t eventId) = 0;
};

// Every test plug-in also exports this, for one without Dll_Startup, which
// never sees the core.
typedef void (*UseProbeFn)(IProbe* probe);
#define TEST_USE_PROBE_EXPORT "TestPlugin_UseProbe"

}  // namespace test

#endif  // TESTS_PLUGINS_PROBE_H
