#include "model/ContractModel.h"

#include <algorithm>

#include "IAppCore.h"

namespace model {

namespace {
Text Ascii(const char* s) { return Text(s, s + std::char_traits<char>::length(s)); }
const char* const kServiceNames[3] = {"core_pluginmagr", "core_pluginlst", "core_eventmagr"};
}  // namespace

// ---- The module: load and unload --------------------------------------

void ContractModel::Reset() {
    m_Registry.clear();
    m_Given.clear();
    for (auto& level : m_Levels) level.clear();
    m_Dropped.clear();
    m_Catalogue.clear();
    m_Loaded.clear();
    m_Busy.clear();
    m_Posted.clear();
    m_bWindowGone = false;
    m_nHolds = 0;
    m_nHoldsToDrop = 0;
}

bool ContractModel::LoadCore() {
    // Windows: a core that kept itself loaded is the one the host gets
    // again, with all it holds.
    if (m_bHeld) {
        m_bHeld = false;
        m_bLoaded = true;
        return true;
    }
    Reset();
    // Registered while nobody listens: the three services, in this order,
    // then the runner's host.
    for (int i = 0; i < 3; ++i) {
        m_hServices[i] = m_nNextHandle++;
        m_Registry[Ascii(kServiceNames[i])] = Entry{kCoreOwned, 0, kServiceNames[i], m_hServices[i]};
    }
    m_Registry[Ascii("model_host")] = Entry{kCoreOwned, 0, "model_host", m_nNextHandle++};
    m_bLoaded = true;
    return true;
}

void ContractModel::UnloadCore() {
    m_bLoaded = false;
    // Windows (mend): once plug-ins were started the core holds its own
    // module until Instance_DestroyIAppCore gives the holds back, rather
    // than run their Dll_Shutdown under the loader lock: a bare unload then
    // only drops the host's reference.
    if (m_Options.windows && m_nHolds > 0) {
        m_bHeld = true;
        return;
    }
    // The three services are withdrawn, each announced as event 2.
    for (int i = 0; i < 3; ++i) {
        for (auto it = m_Registry.begin(); it != m_Registry.end(); ++it) {
            if (it->second.handle != m_hServices[i]) continue;
            const Text name = it->first;
            m_Registry.erase(it);
            Announce(IAPP_interface::IAPP_EVENT_UNREGISTERED, 0, name);
            break;
        }
    }
    // The event window goes: posts still queued are dropped without their
    // stage 1, and later posts are refused (mend: the contract leaves them
    // to a destroyed window).
    m_bWindowGone = true;
    m_Posted.clear();
    // Every listener hears event 0, then the plug-ins are shut down in
    // ascending order of their paths.
    UnsubscribeAll();
    UnloadAll();
    Reset();
}

// Windows: the holds go back on the way out of a destroy made from the
// host's own code, none from one inside a foreign call, whose caller runs on
// in the core's frames below it.
void ContractModel::Destroy() {
    UnsubscribeAll();
    UnloadAll();
    if (Inside()) return;
    m_nHolds -= m_nHoldsToDrop;
    m_nHoldsToDrop = 0;
}

// Windows: the held core, unloaded by the host, gives its holds back on the
// way out and leaves: its static destruction finds nobody subscribed and
// nothing loaded, so nobody hears it.
void ContractModel::DestroyUnloaded() {
    if (!m_bHeld) return;
    Destroy();
    if (m_nHolds > 0) return;
    m_bHeld = false;
    UnloadCore();
}

// ---- The registry ------------------------------------------------------

void ContractModel::Announce(uint32_t id, uintptr_t p1, const Text& name) {
    HeardEvent e;
    e.id = id;
    e.p1 = p1;
    e.hasName = true;
    e.name = name;
    Deliver(e, 1);
}

bool ContractModel::Register(int name, int owner, int object) {
    if (IsNull(name) || object >= kObjects) return false;  // a null name or a null pointer
    const Text key = NameValue(name);
    if (m_Registry.count(key)) return false;  // a taken name is never re-bound
    const int handle = m_nNextHandle++;
    m_Registry[key] = Entry{owner, object, ObjectName(owner, object), handle};
    // The entry exists before event 1 is delivered, and the handle reaches
    // the caller only after every listener has heard it.
    Announce(IAPP_interface::IAPP_EVENT_REGISTERED, 0, key);
    m_Given.push_back(handle);
    return true;
}

int32_t ContractModel::Unregister(int handle) {
    if (handle == kHandleNull) return -1;
    // An interface pointer in place of a handle matches no entry.
    if (handle == kHandleBogus || handle < 0 || handle >= static_cast<int>(m_Given.size())) return 0;
    // Mend: a handle names one entry and never matches again once that
    // entry is gone, where the contract lets a later entry reuse it.
    for (auto it = m_Registry.begin(); it != m_Registry.end(); ++it) {
        if (it->second.handle != m_Given[handle]) continue;
        const Text name = it->first;
        m_Registry.erase(it);
        // Gone before event 2 is delivered.
        Announce(IAPP_interface::IAPP_EVENT_UNREGISTERED, 0, name);
        return 0;
    }
    return 0;
}

int32_t ContractModel::Query(int name, bool nullOut, std::string& found) {
    if (IsNull(name) || nullOut) return -1;
    const Text key = NameValue(name);
    auto it = m_Registry.find(key);
    if (it == m_Registry.end()) {
        // Nobody has registered it: the catalogue's plug-in is loaded (and
        // stays loaded whatever follows), and the name looked up again.
        auto record = m_Catalogue.find(key);
        if (record == m_Catalogue.end()) return -1;
        if (Load(record->second) != 0) return -1;
        it = m_Registry.find(key);
        if (it == m_Registry.end()) return -1;
    }
    found = it->second.what;
    if (it->second.owner >= kFileA && !Mapped(it->second.owner)) found = "stale " + found;
    return 0;
}

int32_t ContractModel::Call(int name, std::string& found) {
    const int32_t r = Query(name, false, found);
    if (r != 0) return r;
    const Entry& e = m_Registry.find(NameValue(name))->second;
    if (e.owner != kCoreOwned && found.compare(0, 6, "stale ") != 0) m_Interp.Method(e.owner, e.object);
    return 0;
}

// ---- The event manager ---------------------------------------------------

bool ContractModel::Locate(int owner, int index, int& level, size_t& at) const {
    for (int l = 0; l < 6; ++l) {
        for (size_t i = 0; i < m_Levels[l].size(); ++i) {
            const Slot& s = m_Levels[l][i];
            if (s.live && s.owner == owner && s.index == index) {
                level = l;
                at = i;
                return true;
            }
        }
    }
    return false;
}

// A listener taken off while a walk is under way keeps its place, marked,
// so that the walk neither calls it nor loses its own place; the marks are
// cleared once the outermost walk is over.
void ContractModel::Drop(int level, size_t at) {
    m_Levels[level][at].live = false;
    if (m_nWalks == 0) Purge();
}

void ContractModel::Purge() {
    for (auto& level : m_Levels)
        level.erase(std::remove_if(level.begin(), level.end(), [](const Slot& s) { return !s.live; }), level.end());
}

void ContractModel::WalkEnded() {
    if (m_nWalks == 0) Purge();
    ForeignReturned();
}

// Level after level in the order asked for; each level from its first entry
// to its last, including those that join it while it is walked. One that
// joins a level still to come is heard there; one taken off before its turn
// is not.
void ContractModel::Deliver(const HeardEvent& e, int32_t order) {
    ++m_nWalks;
    for (int step = 0; step < 6; ++step) {
        const int level = order == 0 ? 5 - step : step;
        for (size_t i = 0; i < m_Levels[level].size(); ++i) {
            const Slot s = m_Levels[level][i];
            if (s.live) m_Interp.Heard(s.owner, s.index, e);
        }
    }
    --m_nWalks;
    WalkEnded();
}

int32_t ContractModel::Fire(uint32_t id, uintptr_t p1, uintptr_t p2, int32_t order) {
    HeardEvent e;
    e.id = id;
    e.p1 = p1;
    e.p2 = p2;
    Deliver(e, order);
    return 0;
}

// Levels 0 up to 5, whatever order came before: each listener hears event 0
// and each level is emptied once all of it has heard. One that joins a level
// still to come hears it there too; one that joins a level already emptied
// stays subscribed. Mend: an UnsubscribeAll started from inside another
// (a listener destroying the core) serves only those not yet served, so
// that each listener hears event 0 once.
void ContractModel::UnsubscribeAll() {
    ++m_nWalks;
    ++m_nDrops;
    for (int level = 0; level < 6; ++level) {
        for (size_t i = 0; i < m_Levels[level].size(); ++i) {
            const Slot s = m_Levels[level][i];
            if (!s.live) continue;
            const std::pair<int, int> who(s.owner, s.index);
            if (std::find(m_Dropped.begin(), m_Dropped.end(), who) != m_Dropped.end()) continue;
            m_Dropped.push_back(who);
            HeardEvent e;  // event 0, both parameters 0
            m_Interp.Heard(s.owner, s.index, e);
        }
        for (Slot& s : m_Levels[level]) s.live = false;
    }
    if (--m_nDrops == 0) m_Dropped.clear();
    --m_nWalks;
    WalkEnded();
}

bool ContractModel::Exists(int owner, int index) {
    (void)index;
    return owner == kHost || (owner >= kFileA && owner <= kFileC && (Mapped(owner) || m_Sweeping[owner] > 0));
}

int32_t ContractModel::Subscribe(int32_t level, int owner, int index) {
    if (level < 0 || level > 5) return -1;
    // Mend: a null listener is refused (the contract leaves it open).
    if (owner < 0) return -1;
    int current = -1;
    size_t at = 0;
    const bool found = Locate(owner, index, current, at);
    if (found && current == level) return 0;  // keeps its place
    // Moving: it joins the new level at the end and leaves the old one.
    m_Levels[level].push_back(Slot{owner, index, true});
    if (found) Drop(current, at);
    return 0;
}

int32_t ContractModel::Unsubscribe(int owner, int index) {
    if (owner < 0) return -1;
    int level = -1;
    size_t at = 0;
    if (!Locate(owner, index, level, at)) return -1;
    Drop(level, at);
    return 0;
}

// ---- The catalogue -------------------------------------------------------

int32_t ContractModel::AddRecord(int name, int path, bool unterminated) {
    // Mend: a record whose name holds no NUL within its field is refused
    // (the contract leaves that choice open).
    if (unterminated) return -1;
    // A name longer than the field holds is entered as what fits: 64 units.
    const Text key = IsNull(name) ? Text() : NameValue(name).substr(0, 64);
    if (key.empty()) return -1;
    if (m_Catalogue.count(key)) return 1;  // the first record stays, byte for byte
    m_Catalogue[key] = path == kPathNull ? kPathEmpty : path;
    return 0;
}

int32_t ContractModel::RemoveRecord(int name) {
    if (IsNull(name)) return -1;
    m_Catalogue.erase(NameValue(name));
    return 0;
}

int32_t ContractModel::FindRecord(int name, std::string& path) {
    if (IsNull(name)) return -1;
    auto it = m_Catalogue.find(NameValue(name));  // no key is longer than 64
    if (it == m_Catalogue.end()) return -1;
    path = PathName(it->second);
    return 0;
}

// ---- The plug-in manager -------------------------------------------------

int32_t ContractModel::Load(int path) {
    const PathValue v = PathOf(path);
    if (v.null || v.text.empty()) return -1;
    if (m_Loaded.count(v.text)) return 0;  // loaded under this very string
    // Mend: a path whose Dll_Startup or Dll_Shutdown is running on this
    // thread is refused, where the contract would start it again (a plug-in
    // asking for its own name while it starts would recurse without end).
    if (m_Busy.count(v.text)) return -1;
    return StartPath(path);
}

int32_t ContractModel::StartPath(int path) {
    const PathValue v = PathOf(path);
    if (v.file == kNoFile) return -1;  // the system cannot load it: nothing stays
    m_Busy[v.text] = true;
    // One image however many spellings load it: the system hands out the
    // same module, and a fresh one only once the last reference is gone.
    m_Held[v.file] = true;
    ++m_Entries[v.file];
    ++m_nHolds;
    if (v.file == kNoStartupFile) {
        // No Dll_Startup: freed at once, and Dll_Shutdown is not called.
        LetGo(v.file);
        m_Busy.erase(v.text);
        return -1;
    }
    int32_t started;
    {
        Foreign call(*this);
        started = m_Interp.Startup(v.file);
    }
    if (started != 0) {
        // A failed start: Dll_Shutdown, then the library goes; the map is
        // as it was, so the next load tries again from the start.
        {
            Foreign call(*this);
            m_Interp.Shutdown(v.file);
        }
        LetGo(v.file);
        m_Busy.erase(v.text);
        return -1;
    }
    m_Loaded[v.text] = path;  // entered only once Dll_Startup returned 0
    m_Busy.erase(v.text);
    return 0;
}

int32_t ContractModel::Unload(int path) {
    const PathValue v = PathOf(path);
    if (v.null || v.text.empty()) return -1;
    auto it = m_Loaded.find(v.text);
    if (it == m_Loaded.end()) return 0;  // nothing loaded under it: nothing called
    ShutDownPath(it->first, it->second);
    return 0;
}

// The entry leaves the map first, then Dll_Shutdown runs, then the library
// is let go.
void ContractModel::ShutDownPath(const Text& loadedKey, int path) {
    const Text key = loadedKey;
    const int file = PathOf(path).file;
    m_Loaded.erase(key);
    m_Busy[key] = false;
    {
        Foreign call(*this);
        m_Interp.Shutdown(file);
    }
    LetGo(file);
    m_Busy.erase(key);
}

// The smallest path first, taken afresh each time: a Dll_Shutdown may unload
// others or load new ones, which are shut down too.
void ContractModel::UnloadAll() {
    while (!m_Loaded.empty()) ShutDownPath(m_Loaded.begin()->first, m_Loaded.begin()->second);
}

// Mend: what a plug-in left in the core is taken out when its image leaves
// the process, where the contract leaves it there pointing into freed code.
// That is when the last plug-in entry holding the image is let go: while
// another spelling of the same file is still loaded (or starting, or
// stopping), nothing is swept. The library is then unmapped once this
// thread is out of every foreign call (mend: a plug-in may unload itself
// from its own listener, callback or entry point and go on running until
// it returns).
void ContractModel::LetGo(int file) {
    // Windows: the core's hold on its own module is never given back where
    // it is let go (it may be the last reference, under the core's own
    // code); it waits for the next Instance_DestroyIAppCore.
    ++m_nHoldsToDrop;
    if (--m_Entries[file] > 0) return;
    // The core lets go of the image before it sweeps: a load of the same
    // file from a listener of the sweep's announcements takes a reference
    // of its own.
    m_Held[file] = false;
    Sweep(file);
    if (Inside()) m_Deferred.push_back(file);
    else Unmap(file);
}

// Its listeners are taken off without a word; its registry entries are
// withdrawn in name order, each announced as event 2 with
// IAPP_WITHDRAWN_LEFT_BEHIND. The image is still mapped meanwhile, so a
// listener of the announcements may put its objects back: the sweep goes
// again until a pass withdraws nothing, the passes after the fourth
// unannounced. Once the file is loaded again (another path to it, from such
// a listener), what is in the image is that life's own, and the sweep ends.
void ContractModel::Sweep(int file) {
    enum { kAnnouncedPasses = 4 };
    ++m_Sweeping[file];
    for (int pass = 0; pass == 0 || !m_Held[file]; ++pass) {
        for (auto& level : m_Levels)
            for (Slot& s : level)
                if (s.live && s.owner == file) s.live = false;
        if (m_nWalks == 0) Purge();
        std::vector<Text> names;
        for (auto it = m_Registry.begin(); it != m_Registry.end();) {
            if (it->second.owner != file) {
                ++it;
                continue;
            }
            names.push_back(it->first);
            it = m_Registry.erase(it);
        }
        if (names.empty()) break;
        if (pass >= kAnnouncedPasses) continue;
        for (const Text& name : names)
            Announce(IAPP_interface::IAPP_EVENT_UNREGISTERED, IAPP_interface::IAPP_WITHDRAWN_LEFT_BEHIND, name);
    }
    --m_Sweeping[file];
}

bool ContractModel::Mapped(int file) const {
    return m_Held[file] || std::find(m_Deferred.begin(), m_Deferred.end(), file) != m_Deferred.end();
}

// The image leaves with its last library reference. Whatever came to point
// into it since it was let go (a listener subscribed, an entry registered
// while its unmapping waited for foreign code to return) is taken out then,
// so that the core never calls into the unmapped image.
void ContractModel::Unmap(int file) {
    if (Mapped(file) || file == kNoStartupFile) return;
    Sweep(file);
    m_Interp.Unloaded(file);
}

// The order of deferred frees: first let go, first unmapped, each whole
// (its sweep and its unmapping) before the next. A return from foreign
// code inside one of them (a listener of its sweep's announcements) frees
// nothing there: the loop takes what waits in its turn, so the order never
// hangs on whether anybody listened to the sweep.
void ContractModel::ForeignReturned() {
    if (Inside() || m_Deferred.empty() || m_bUnmapping) return;
    m_bUnmapping = true;
    while (!m_Deferred.empty()) {
        const int file = m_Deferred.front();
        m_Deferred.erase(m_Deferred.begin());
        Unmap(file);
    }
    m_bUnmapping = false;
}

// ---- The event window ----------------------------------------------------

int32_t ContractModel::Post(uint32_t id, uintptr_t p1, uintptr_t p2, bool callback) {
    if (callback) {
        Foreign call(*this);
        m_Interp.Completed(0, id, p1, p2);
    }
    if (m_bWindowGone) {
        if (callback) {
            Foreign call(*this);
            m_Interp.Completed(1, id, p1, p2);
        }
        return -1;
    }
    m_Posted.push_back(Posted{id, p1, p2, callback});
    return 0;
}

// One pass runs the queue to its end, posts made meanwhile included, each
// fired in ascending order of levels and then completed.
bool ContractModel::DrainUntilMarker(uintptr_t serial) {
    bool done = false;
    while (!m_Posted.empty()) {
        const Posted p = m_Posted.front();
        m_Posted.pop_front();
        Fire(p.id, p.p1, p.p2, 1);
        if (p.callback) {
            Foreign call(*this);
            m_Interp.Completed(1, p.id, p.p1, p.p2);
        }
        if (p.id == kMarkerEvent && p.p1 == serial) done = true;
    }
    return done;
}

}  // namespace model
