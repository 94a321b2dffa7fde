// What the scripted plug-in and the runner that loaded it share: the runner
// registers its host in the core under MODEL_HOST_NAME, and each plug-in
// takes it in Dll_Startup and hands every call it gets to it. Only pure
// interfaces and plain C types cross, as between any two modules.
#ifndef TESTS_MODEL_SCRIPTHOST_H
#define TESTS_MODEL_SCRIPTHOST_H

#include "IAppCore.h"

#define MODEL_HOST_NAME IAPP_TEXT("model_host")

namespace model {

// The interface that the scripted objects publish: its one method runs the
// object's script.
struct IScripted {
    virtual void Call() = 0;
};

enum { kPluginObjects = 2, kPluginListeners = 2 };

struct IScriptHost {
    // The plug-in's objects and listeners, valid while its image is loaded;
    // the result is Dll_Startup's.
    virtual int32_t Startup(const char* file, IAPP_interface::IAppCore* core, IScripted* const* objects,
                            IAPP_interface::IEventListener* const* listeners) = 0;
    virtual void Shutdown(const char* file) = 0;
    virtual void Heard(const char* file, int32_t listener, uint32_t id, uintptr_t p1, uintptr_t p2) = 0;
    virtual void Called(const char* file, int32_t object) = 0;
    // The image's static destruction: it is leaving the process.
    virtual void Unloaded(const char* file) = 0;
};

}  // namespace model

#endif  // TESTS_MODEL_SCRIPTHOST_H
