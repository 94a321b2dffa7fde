// An executable statement of what the core's contract makes observable, for
// one thread: the registry and its events, the six levels and their walks,
// event 0, the catalogue, the plug-in map with its starts, shutdowns and
// failures, and the module's load and unload. Written for clarity, not
// speed: plain containers, one step of the contract per line, and a comment
// wherever this project's behaviour is a deliberate mend of the plain
// contract.
#ifndef TESTS_MODEL_CONTRACTMODEL_H
#define TESTS_MODEL_CONTRACTMODEL_H

#include <deque>
#include <map>
#include <vector>

#include "model/Interpreter.h"
#include "model/World.h"

namespace model {

class ContractModel : public ITarget {
public:
    struct Options {
        // Windows: the core holds its own module while plug-ins it started
        // may need it, so a bare unload then leaves it loaded.
        bool windows = false;
    };

    ContractModel(Interpreter& interp, const Options& options) : m_Interp(interp), m_Options(options) {}

    bool LoadCore() override;
    void UnloadCore() override;
    bool CoreStillLoaded() override { return m_bHeld; }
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

private:
    // Who a registry entry's pointer belongs to. The core's services and the
    // runner's host are nobody's plug-in.
    enum : int { kCoreOwned = -1 };
    struct Entry {
        int owner;
        int object;
        std::string what;  // as a look-up shows it
        int handle;        // never the same for two entries
    };
    struct Slot {
        int owner;
        int index;
        bool live;  // taken off entries stay in place until the walks end
    };
    struct Posted {
        uint32_t id;
        uintptr_t p1, p2;
        bool callback;
    };

    void Reset();
    void* RegisterCore(const Text& name, const std::string& what);
    void Announce(uint32_t id, uintptr_t p1, const Text& name);
    void Deliver(const HeardEvent& e, int32_t order);
    void UnsubscribeAll();
    bool Locate(int owner, int index, int& level, size_t& at) const;
    void Drop(int level, size_t at);
    void Purge();
    void WalkEnded();
    int32_t StartPath(int path);
    void ShutDownPath(const Text& key, int path);
    void UnloadAll();
    void LetGo(int file);
    void Sweep(int file);
    void Unmap(int file);
    bool Mapped(int file) const;
    void ForeignReturned();
    bool Inside() const { return m_nWalks > 0 || m_nForeign > 0; }

    // A call out into foreign code (an entry point, a completion callback).
    struct Foreign {
        explicit Foreign(ContractModel& m) : m(m) { ++m.m_nForeign; }
        ~Foreign() {
            --m.m_nForeign;
            m.ForeignReturned();
        }
        ContractModel& m;
    };

    Interpreter& m_Interp;
    const Options m_Options;

    // The registry: names to entries, and the handles given out to the
    // interpreter in order.
    std::map<Text, Entry> m_Registry;
    std::vector<int> m_Given;
    int m_nNextHandle = 1;
    int m_hServices[3] = {0, 0, 0};

    // The event manager.
    std::vector<Slot> m_Levels[6];
    int m_nWalks = 0;
    std::vector<std::pair<int, int>> m_Dropped;  // heard event 0 in this drop
    int m_nDrops = 0;

    // The catalogue: name to the symbolic path of its record.
    std::map<Text, int> m_Catalogue;

    // The plug-in manager: loaded path strings (ordered as the core orders
    // them) to their symbolic paths, and paths in a start or a shutdown.
    std::map<Text, int> m_Loaded;
    std::map<Text, bool> m_Busy;
    // Per image: the plug-in entries (loaded, starting or stopping) that
    // hold it, whether the core still holds its library, and its libraries
    // let go inside foreign code, which are unmapped once that returns.
    int m_Entries[kNoStartupFile + 1] = {};
    bool m_Held[kNoStartupFile + 1] = {};
    std::vector<int> m_Deferred;
    // Sweeps under way per image: it is still mapped while they announce.
    int m_Sweeping[kNoStartupFile + 1] = {};
    int m_nForeign = 0;
    int m_nHolds = 0;        // Windows: the core's references to itself
    int m_nHoldsToDrop = 0;  // given back at the next Instance_DestroyIAppCore
    bool m_bUnmapping = false;  // ForeignReturned is freeing what waited

    // The event window.
    std::deque<Posted> m_Posted;
    bool m_bWindowGone = false;

    bool m_bLoaded = false;
    bool m_bHeld = false;
};

}  // namespace model

#endif  // TESTS_MODEL_CONTRACTMODEL_H
