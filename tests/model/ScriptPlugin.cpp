// The scripted plug-in, built under several file names (Model.cmake). Every
// call it gets goes to the runner's host, which runs the script the program
// gives for it; its objects and listeners are static, so that they lie in
// its image, as a plug-in's usually do.
#include "IAppCore.h"
#include "model/ScriptHost.h"

using namespace IAPP_interface;

namespace {

model::IScriptHost* g_pHost = nullptr;

class Object : public model::IScripted {
public:
    explicit Object(int32_t index) : m_nIndex(index) {}
    void Call() override {
        if (g_pHost) g_pHost->Called(PLUGIN_ID, m_nIndex);
    }

private:
    int32_t m_nIndex;
};

class Listener : public IEventListener {
public:
    explicit Listener(int32_t index) : m_nIndex(index) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (g_pHost) g_pHost->Heard(PLUGIN_ID, m_nIndex, id, p1, p2);
    }

private:
    int32_t m_nIndex;
};

Object g_Objects[model::kPluginObjects] = {Object(0), Object(1)};
Listener g_Listeners[model::kPluginListeners] = {Listener(0), Listener(1)};

// Destroyed first of the statics: the image is leaving the process.
struct UnloadNote {
    ~UnloadNote() {
        if (g_pHost) g_pHost->Unloaded(PLUGIN_ID);
    }
} g_UnloadNote;

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    void* host = nullptr;
    if (core->QueryInterface(MODEL_HOST_NAME, &host) != 0 || !host) return 1;
    g_pHost = static_cast<model::IScriptHost*>(host);
    model::IScripted* objects[model::kPluginObjects] = {&g_Objects[0], &g_Objects[1]};
    IEventListener* listeners[model::kPluginListeners] = {&g_Listeners[0], &g_Listeners[1]};
    return g_pHost->Startup(PLUGIN_ID, core, objects, listeners);
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_pHost) g_pHost->Shutdown(PLUGIN_ID);
    return 0;
}
