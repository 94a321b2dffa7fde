// The real core as a target of the interpreter: the core module loaded as a
// host loads it, the scripted plug-ins reporting through the host that this
// registers in it, and listeners and objects of the host's own.
#ifndef TESTS_MODEL_REALCORE_H
#define TESTS_MODEL_REALCORE_H

#include <string>
#include <vector>

#include "IAppCore.h"
#include "model/Interpreter.h"
#include "model/ScriptHost.h"
#include "model/World.h"
#include "host/CoreModule.h"

namespace model {

class RealCore : public ITarget {
public:
    // coreBase: the core module's base name beside the executable.
    RealCore(Interpreter& interp, const std::string& coreBase);
    ~RealCore() override;
    RealCore(const RealCore&) = delete;
    RealCore& operator=(const RealCore&) = delete;

    // Why LoadCore failed.
    const std::string& Error() const { return m_Error; }

    bool LoadCore() override;
    void UnloadCore() override;
    bool CoreStillLoaded() override;
    void Destroy() override;
    void DestroyUnloaded() override;
    bool Register(int name, int owner, int object) override;
    int32_t Unregister(int handle) override;
    int32_t Query(int name, bool nullOut, std::string& found) override;
    int32_t Call(int name, std::string& found) override;
    int32_t Fire(uint32_t id, uintptr_t p1, uintptr_t p2, int32_t order) override;
    int32_t Post(uint32_t id, uintptr_t p1, uintptr_t p2, bool callback) override;
    bool DrainUntilMarker(uintptr_t serial) override;
    bool Exists(int owner, int index) override;
    int32_t Subscribe(int32_t level, int owner, int index) override;
    int32_t Unsubscribe(int owner, int index) override;
    int32_t Load(int path) override;
    int32_t Unload(int path) override;
    int32_t AddRecord(int name, int path, bool unterminated) override;
    int32_t RemoveRecord(int name) override;
    int32_t FindRecord(int name, std::string& path) override;

    // From the scripted plug-ins, through the host, and from the host's own
    // listeners, objects and completion callback.
    int32_t PluginStarted(int file, IScripted* const* objects, IAPP_interface::IEventListener* const* listeners);
    void Heard(int owner, int index, uint32_t id, uintptr_t p1, uintptr_t p2);
    Interpreter& Interp() { return m_Interp; }
    void PluginUnloaded(int file);

private:
    class HostListener : public IAPP_interface::IEventListener {
    public:
        void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override { core->Heard(kHost, index, id, p1, p2); }
        RealCore* core = nullptr;
        int index = 0;
    };
    class HostObject : public IScripted {
    public:
        void Call() override { core->Interp().Method(kHost, index); }
        RealCore* core = nullptr;
        int index = 0;
    };
    struct PluginTable {
        bool live = false;
        IScripted* objects[kPluginObjects] = {};
        IAPP_interface::IEventListener* listeners[kPluginListeners] = {};
        // What they were while the image was last loaded: a pointer to them
        // found after it left is a dangling one.
        IScripted* stale[kPluginObjects] = {};
    };

    IAPP_interface::IEventListener* ListenerOf(int owner, int index);
    std::string Identify(void* p, int* owner, int* object) const;
    void* Lookup(int name, int32_t& result);

    Interpreter& m_Interp;
    const std::string m_CoreBase;
    std::string m_Error;
    appcore::host::CoreModule m_Module;
    // The loaded core's export, kept across a bare unload.
    IAPP_interface::DestroyIAppCoreFn m_pfnDestroy = nullptr;
    IAPP_interface::IAppCore* m_pCore = nullptr;
    IAPP_interface::IEvent* m_pEvents = nullptr;
    IAPP_interface::IPluginMagr* m_pMagr = nullptr;
    IAPP_interface::IPluginList* m_pList = nullptr;
    HostListener m_Listeners[kHostListeners];
    HostObject m_Objects[kObjects];
    PluginTable m_Plugins[kActors];
    std::vector<void*> m_Handles;
};

}  // namespace model

#endif  // TESTS_MODEL_REALCORE_H
