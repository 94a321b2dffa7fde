/*
 * Carries out the interpreter's symbolic steps on a loaded core module, turning names, paths,
 * handles and listeners into the pointers that the core's interfaces take, and pointers that come
 * back into printable names. Control returns from plug-ins through one bridge object registered
 * with the core, which forwards to whichever RealCore is current and from there to the
 * interpreter. The constructor makes the object current, and LoadCore must succeed before any step
 * that uses the core's interfaces. Tables of each plug-in's objects and listeners are filled as it
 * starts and marked dead when its image goes.
 */
#include "model/RealCore.h"

#include <string.h>

#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/MessageLoop.h"
#include "platform/Text.h"

namespace model {

using IAPP_interface::IAppCore;
using IAPP_interface::IEventListener;
using IAPP_interface::PluginInfo;
using IAPP_interface::WChar;

namespace {

// Returns 0 for an unrecognised id. That is also kHost, which no plug-in reports as, so the bridge
// can treat it as "not a scripted file".
int FileOf(const char* id) {
    for (int f = kFileA; f <= kFileC; ++f)
        if (PluginBaseName(f) == id) return f;
    return 0;
}

// The one host the plug-ins report to, whichever run is current. It is
// never destroyed: a plug-in's image may leave the process late, at exit.
class Bridge : public IScriptHost {
public:
    int32_t Startup(const char* file, IAppCore*, IScripted* const* objects, IEventListener* const* listeners) override {
        const int f = FileOf(file);
        // With no current run, or an unknown file, the startup answers 1 and no script runs.
        return current && f ? current->PluginStarted(f, objects, listeners) : 1;
    }
    void Shutdown(const char* file) override {
        if (current && FileOf(file)) current->Interp().Shutdown(FileOf(file));
    }
    void Heard(const char* file, int32_t listener, uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (current && FileOf(file)) current->Heard(FileOf(file), listener, id, p1, p2);
    }
    void Called(const char* file, int32_t object) override {
        if (current && FileOf(file)) current->Interp().Method(FileOf(file), object);
    }
    void Unloaded(const char* file) override {
        if (current && FileOf(file)) current->PluginUnloaded(FileOf(file));
    }

    // Null between runs, when the bridge drops what it is told. It holds a single RealCore, so two
    // must not be alive at once.
    RealCore* current = nullptr;
};

Bridge& TheBridge() {
    static Bridge* bridge = new Bridge;
    return *bridge;
}

// The callback receives no context argument, so the run is found through the bridge; a completion
// that arrives with no run current is ignored.
void IAPP_CDECL PostDone(int32_t stage, uint32_t* id, uintptr_t* p1, uintptr_t* p2) {
    if (RealCore* core = TheBridge().current) core->Interp().Completed(stage, *id, *p1, *p2);
}

// The result points into storage, which must outlive the core call. A null name stays a null
// pointer, distinct from the empty string.
const WChar* NameText16(int name, Text& storage) {
    if (IsNull(name)) return nullptr;
    storage = NameValue(name);
    return storage.c_str();
}

}  // namespace

RealCore::RealCore(Interpreter& interp, const std::string& coreBase) : m_Interp(interp), m_CoreBase(coreBase) {
    for (int i = 0; i < kHostListeners; ++i) {
        m_Listeners[i].core = this;
        m_Listeners[i].index = i;
    }
    for (int i = 0; i < kObjects; ++i) {
        m_Objects[i].core = this;
        m_Objects[i].index = i;
    }
    TheBridge().current = this;
}

RealCore::~RealCore() {
    // Unload while this object is still current: plug-ins can report shutdowns and unloaded images
    // during it, and those reports need the bridge to reach the interpreter.
    m_Module.Unload();
    TheBridge().current = nullptr;
}

bool RealCore::LoadCore() {
    if (!m_Module.Load(appcore::host::CoreModule::BesideExecutable(platform::FromUtf8(m_CoreBase)), &m_Error))
        return false;
    m_pCore = m_Module.Core();
    // Fetched while the module is loaded and kept by UnloadCore, because DestroyUnloaded calls it
    // after that.
    m_pfnDestroy = reinterpret_cast<IAPP_interface::DestroyIAppCoreFn>(m_Module.Symbol("Instance_DestroyIAppCore"));
    m_pEvents = m_Module.Service<IAPP_interface::IEvent>(IAPP_NAME_EVENTMAGR);
    m_pMagr = m_Module.Service<IAPP_interface::IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    m_pList = m_Module.Service<IAPP_interface::IPluginList>(IAPP_NAME_PLUGINLST);
    // A core that kept itself loaded has the host registered already.
    m_pCore->RegisterInterface(MODEL_HOST_NAME, static_cast<IScriptHost*>(&TheBridge()));
    if (!m_pEvents || !m_pMagr || !m_pList) {
        m_Error = "the core does not publish its services";
        return false;
    }
    return true;
}

// Clears only the interface pointers. The handles stay, so a program's k-th handle keeps its
// number across a reload of the core.
void RealCore::UnloadCore() {
    m_Module.Unload();
    m_pCore = nullptr;
    m_pEvents = nullptr;
    m_pMagr = nullptr;
    m_pList = nullptr;
}

bool RealCore::CoreStillLoaded() {
    const platform::WString path = appcore::host::CoreModule::BesideExecutable(platform::FromUtf8(m_CoreBase));
#if defined(_WIN32)
    return ::GetModuleHandleW(path.c_str()) != nullptr;
#else
    // RTLD_NOLOAD yields a handle only if the module is already resident, but that handle adds a
    // reference. Without the dlclose the check itself would keep the core loaded.
    void* handle = dlopen(platform::ToUtf8(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
#endif
}

void RealCore::Destroy() { m_Module.Destroy(); }

void RealCore::DestroyUnloaded() {
    if (m_pfnDestroy) m_pfnDestroy();
}

bool RealCore::Register(int name, int owner, int object) {
    Text storage;
    void* p = nullptr;
    // Object 2 means null: with kObjects at 2 it fails this test and p stays null.
    if (object < kObjects) {
        // The cast to IScripted before the conversion to void* matters: Identify compares that
        // address and Call casts it back to the same type.
        p = owner == kHost ? static_cast<IScripted*>(&m_Objects[object]) : m_Plugins[owner].objects[object];
    }
    void* handle = m_pCore->RegisterInterface(NameText16(name, storage), p);
    if (!handle) return false;
    // Only non-null handles are stored, so indices match the count of registrations that returned
    // true. Entries are never removed, which lets a program unregister the same handle twice.
    m_Handles.push_back(handle);
    return true;
}

int32_t RealCore::Unregister(int handle) {
    // The bogus handle is the address of a host object, not something the core gave out. Other
    // values must be indices of handles already stored.
    void* h = handle == kHandleNull    ? nullptr
              : handle == kHandleBogus ? static_cast<void*>(static_cast<IScripted*>(&m_Objects[0]))
                                       : m_Handles[static_cast<size_t>(handle)];
    return m_pCore->UnregisterInterface(h);
}

// Names a pointer purely by comparing addresses, never dereferencing it. The owner stays -1 unless
// it is a host object or one of a live plug-in, which tells Call whether it may be called.
std::string RealCore::Identify(void* p, int* owner, int* object) const {
    *owner = -1;
    if (p == static_cast<void*>(static_cast<IAPP_interface::IEvent*>(m_pEvents))) return "core_eventmagr";
    if (p == static_cast<void*>(m_pMagr)) return "core_pluginmagr";
    if (p == static_cast<void*>(m_pList)) return "core_pluginlst";
    if (p == static_cast<void*>(static_cast<IScriptHost*>(&TheBridge()))) return "model_host";
    for (int i = 0; i < kObjects; ++i) {
        if (p == static_cast<const void*>(static_cast<const IScripted*>(&m_Objects[i]))) {
            *owner = kHost;
            *object = i;
            return ObjectName(kHost, i);
        }
    }
    for (int f = kFileA; f <= kFileC; ++f) {
        for (int i = 0; i < kPluginObjects; ++i) {
            if (m_Plugins[f].live && p == m_Plugins[f].objects[i]) {
                *owner = f;
                *object = i;
                return ObjectName(f, i);
            }
        }
    }
    // Stale addresses come last, after every live object, since a newly loaded image can occupy
    // the addresses of one that left.
    for (int f = kFileA; f <= kFileC; ++f)
        for (int i = 0; i < kPluginObjects; ++i)
            if (!m_Plugins[f].live && p == m_Plugins[f].stale[i]) return "stale " + ObjectName(f, i);
    return "unknown";
}

int32_t RealCore::Query(int name, bool nullOut, std::string& found) {
    Text storage;
    void* out = nullptr;
    const int32_t r = m_pCore->QueryInterface(NameText16(name, storage), nullOut ? nullptr : &out);
    int owner = -1, object = 0;
    if (r == 0) found = Identify(out, &owner, &object);
    return r;
}

int32_t RealCore::Call(int name, std::string& found) {
    Text storage;
    void* out = nullptr;
    const int32_t r = m_pCore->QueryInterface(NameText16(name, storage), &out);
    if (r != 0) return r;
    int owner = -1, object = 0;
    found = Identify(out, &owner, &object);
    // Core services, the bridge and stale objects are named but not called: the cast from void*
    // holds only for scripted objects that still exist.
    if (owner >= 0) static_cast<IScripted*>(out)->Call();
    return r;
}

int32_t RealCore::Fire(uint32_t id, uintptr_t p1, uintptr_t p2, int32_t order) {
    return m_pCore->FireEvent(id, p1, p2, order);
}

int32_t RealCore::Post(uint32_t id, uintptr_t p1, uintptr_t p2, bool callback) {
    return m_pCore->PostEvent(id, p1, p2, callback ? &PostDone : nullptr);
}

bool RealCore::DrainUntilMarker(uintptr_t serial) {
    // Generous: the timer's two ticks take 200 ms, far longer on a loaded
    // machine under a sanitizer or Wine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Serials count from 0 and the test is strict: serial 2 is done once three markers have
    // completed. The deadline is checked only between pumps.
    while (!m_Interp.MarkerDone(serial)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        appcore::host::PumpOne(20);
    }
    return true;
}

bool RealCore::Exists(int owner, int index) {
    (void)index;
    return owner == kHost || (owner >= kFileA && owner <= kFileC && m_Plugins[owner].live);
}

// A plug-in's pointers remain in the table after its image has gone, so Exists has to be asked
// first.
IEventListener* RealCore::ListenerOf(int owner, int index) {
    if (owner < 0) return nullptr;
    if (owner == kHost) return &m_Listeners[index];
    return m_Plugins[owner].listeners[index];
}

int32_t RealCore::Subscribe(int32_t level, int owner, int index) {
    return m_pEvents->Subscribe(level, ListenerOf(owner, index));
}

int32_t RealCore::Unsubscribe(int owner, int index) { return m_pEvents->Unsubscribe(ListenerOf(owner, index)); }

int32_t RealCore::Load(int path) {
    const PathValue v = PathOf(path);
    return m_pMagr->LoadPlugin(v.null ? nullptr : v.text.c_str());
}

int32_t RealCore::Unload(int path) {
    const PathValue v = PathOf(path);
    return m_pMagr->UnloadPlugin(v.null ? nullptr : v.text.c_str());
}

int32_t RealCore::AddRecord(int name, int path, bool unterminated) {
    PluginInfo info;
    memset(&info, 0, sizeof info);
    if (unterminated) {
        // Fills the whole array, leaving no NUL; the name argument is then ignored.
        for (WChar& c : info.name) c = 'x';
    } else if (!IsNull(name)) {
        // Cut to one less than the array, so the zeroed last element remains as terminator. A null
        // name leaves the field empty.
        const Text n = NameValue(name).substr(0, IAPP_interface::IAPP_PLUGIN_NAME_CHARS - 1);
        std::copy(n.begin(), n.end(), info.name);
    }
    const Text p = PathOf(path).text.substr(0, IAPP_interface::IAPP_PLUGIN_PATH_CHARS - 1);
    std::copy(p.begin(), p.end(), info.path);
    return m_pList->AddPlugin(info);
}

int32_t RealCore::RemoveRecord(int name) {
    Text storage;
    return m_pList->RemovePlugin(NameText16(name, storage));
}

int32_t RealCore::FindRecord(int name, std::string& path) {
    Text storage;
    PluginInfo info;
    memset(&info, 0, sizeof info);
    const int32_t r = m_pList->FindPlugin(NameText16(name, storage), info);
    if (r != 0) return r;
    const Text found(info.path);
    path = "?";
    // Null paths are skipped so that an empty path is not reported as null. A path outside the
    // pool stays "?".
    for (int k = 0; k < kPaths; ++k)
        if (!PathOf(k).null && PathOf(k).text == found) path = PathName(k);
    return r;
}

// The table is filled before the startup script runs, since that script may already register the
// plug-in's objects or subscribe its listeners. Each start overwrites the old addresses, as a
// reloaded image may lie elsewhere.
int32_t RealCore::PluginStarted(int file, IScripted* const* objects, IEventListener* const* listeners) {
    PluginTable& t = m_Plugins[file];
    t.live = true;
    for (int i = 0; i < kPluginObjects; ++i) t.objects[i] = t.stale[i] = objects[i];
    for (int i = 0; i < kPluginListeners; ++i) t.listeners[i] = listeners[i];
    return m_Interp.Startup(file);
}

void RealCore::Heard(int owner, int index, uint32_t id, uintptr_t p1, uintptr_t p2) {
    HeardEvent e;
    e.id = id;
    e.p1 = p1;
    // For these two ids p2 is the address of a name, which would differ between targets. The text
    // is copied instead and e.p2 stays 0; a zero p2 is passed on as a plain number.
    if ((id == IAPP_interface::IAPP_EVENT_REGISTERED || id == IAPP_interface::IAPP_EVENT_UNREGISTERED) && p2) {
        e.hasName = true;
        e.name = reinterpret_cast<const WChar*>(p2);
    } else {
        e.p2 = p2;
    }
    m_Interp.Heard(owner, index, e);
}

void RealCore::PluginUnloaded(int file) {
    // Marked dead before the interpreter is told, while the stale addresses stay so that a
    // leftover pointer can still be named.
    m_Plugins[file].live = false;
    m_Interp.Unloaded(file);
}

}  // namespace model
