/// @file
/// The plug-in test kit: what a GoogleTest test needs to try a plug-in in the
/// real core. It loads the core module, fills the catalogue, loads plug-ins,
/// runs the message loop and records the events heard, so that each check is
/// one line:
///
/// @code
///   appcore::testkit::TestKit kit;
///   ASSERT_TRUE(kit.LoadCore());                     // the core beside the test
///   ASSERT_TRUE(kit.AddPlugin("my_service", kit.PluginFile("my_plugin")));
///   ASSERT_NE(kit.Query("my_service"), nullptr);     // loaded on demand
///   kit.Fire(500);                                   // the plug-in hears it
///   EXPECT_TRUE(kit.Fired(501));                     // and answers at once
///   ASSERT_TRUE(kit.PumpUntilHeard(502));            // and posts another
///   EXPECT_TRUE(kit.Posted(502));
///   EXPECT_EQ(kit.Count(502), 1);
///   EXPECT_TRUE(kit.InOrder({IAPP_EVENT_REGISTERED, 501, 502}));
/// @endcode
///
/// A failed check lists what was recorded. The kit is compiled into the test,
/// so it uses standard types freely; it reaches the core through the public
/// headers only. Use it on one thread, the one that loaded the core (it owns
/// the core's window, and only it delivers posted events). Objects the test
/// registers or subscribes must outlive the kit, which destroys the core
/// (Instance_DestroyIAppCore: plug-ins shut down) and unloads it when it goes.
#ifndef APPCORE_TESTKIT_H
#define APPCORE_TESTKIT_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "IAppCore.h"

namespace appcore {
/// The plug-in test kit.
namespace testkit {

/// One delivery to one of the kit's recorders.
struct Heard {
    uint32_t id;         ///< the event id
    uintptr_t param1;    ///< its first parameter
    uintptr_t param2;    ///< its second parameter
    int level;           ///< the recorder's level
    bool posted;         ///< delivered by the message loop, as posted events are
    bool otherThread;    ///< heard on a thread other than the kit's
    std::string name;    ///< events 1 and 2: the interface name
};

/// A count that prints what was recorded beside it when a check fails:
/// `EXPECT_EQ(kit.Count(7), 2)`.
class Tally {
public:
    /// The count, and the recording described.
    Tally(size_t count, std::string recorded) : m_Count(count), m_Recorded(std::move(recorded)) {}
    /// The count.
    size_t value() const { return m_Count; }
    /// @name Compared with any integer; a negative one is never equal.
    ///@{

    /// The count is n.
    template <class N, class = typename std::enable_if<std::is_integral<N>::value>::type>
    friend bool operator==(const Tally& t, N n) {
        return static_cast<long long>(n) >= 0 &&
               static_cast<unsigned long long>(t.m_Count) == static_cast<unsigned long long>(n);
    }
    /// The count is n.
    template <class N, class = typename std::enable_if<std::is_integral<N>::value>::type>
    friend bool operator==(N n, const Tally& t) {
        return t == n;
    }
    /// The count is not n.
    template <class N, class = typename std::enable_if<std::is_integral<N>::value>::type>
    friend bool operator!=(const Tally& t, N n) {
        return !(t == n);
    }
    /// The count is not n.
    template <class N, class = typename std::enable_if<std::is_integral<N>::value>::type>
    friend bool operator!=(N n, const Tally& t) {
        return !(t == n);
    }
    ///@}
    /// The count, and what was recorded.
    friend std::ostream& operator<<(std::ostream& os, const Tally& t) {
        return os << t.m_Count << " (recorded: " << t.m_Recorded << ")";
    }

private:
    size_t m_Count;
    std::string m_Recorded;
};

/// A core module loaded for a test, with recorders of what its listeners hear.
class TestKit {
public:
    /// Nothing loaded yet; LoadCore loads the core.
    TestKit();
    /// Destroys the core (Instance_DestroyIAppCore) and unloads it.
    ~TestKit();
    TestKit(const TestKit&) = delete;             ///< not copied
    TestKit& operator=(const TestKit&) = delete;  ///< not assigned

    /// @name The core
    ///@{

    /// Loads the core module beside the test executable (libAppCore.so,
    /// AppCore.dll) and starts recording on level 0.
    ::testing::AssertionResult LoadCore() { return Check(DoLoadCore(std::string())); }
    /// Loads the core module at path, else as LoadCore().
    ::testing::AssertionResult LoadCore(const std::string& path) { return Check(DoLoadCore(path)); }
    /// The core, null until it is loaded.
    IAPP_interface::IAppCore* Core() const;
    /// Its event manager, "core_eventmagr".
    IAPP_interface::IEvent* Events() const;
    /// Its catalogue, "core_pluginlst".
    IAPP_interface::IPluginList* Catalogue() const;
    /// Its plug-in manager, "core_pluginmagr".
    IAPP_interface::IPluginMagr* Plugins() const;
    /// Shuts every plug-in down that the kit gave the core (AddPlugin,
    /// LoadPlugin), in ascending order of path as the core does, with the
    /// recorders listening, so that what their Dll_Shutdown does is
    /// recorded; then Instance_DestroyIAppCore: every listener is dropped
    /// (the recorders hear event 0), and any other plug-in is shut down and
    /// unloaded unheard. The core stays usable; RecordOn subscribes the
    /// recorders again.
    void Shutdown();
    /// Unloads the core module without Instance_DestroyIAppCore, as a host
    /// that only lets go of it: when nothing else holds it, the recorders
    /// hear its teardown (its three services withdrawn, then event 0) and
    /// every plug-in is shut down. LoadCore gives a fresh core again.
    void UnloadCore();
    ///@}

    /// @name Files
    ///@{

    /// The full path of a file in the test executable's folder; empty when
    /// that folder cannot be told (on Linux: its name is not UTF-8).
    static std::string BesideTest(const std::string& fileName);
    /// A plug-in there by its base name: my_plugin.so, my_plugin.dll.
    static std::string PluginFile(const std::string& baseName);
    ///@}

    /// @name The catalogue and the plug-ins
    ///@{

    /// A catalogue record: the library at path provides the interface name.
    ::testing::AssertionResult AddPlugin(const std::string& interfaceName, const std::string& path) {
        return Check(DoAddPlugin(interfaceName, path));
    }
    /// Loads it through the plug-in manager, under exactly this path.
    ::testing::AssertionResult LoadPlugin(const std::string& path) { return Check(DoPlugin(true, path)); }
    /// Unloads it through the plug-in manager, under exactly this path.
    ::testing::AssertionResult UnloadPlugin(const std::string& path) { return Check(DoPlugin(false, path)); }
    /// Unloads the plug-in at path and loads it again through the plug-in
    /// manager (UnloadPlugin, LoadPlugin), rounds times over, as a host that
    /// reloads it does; after each load every name given must be served.
    /// Then neither the process's memory nor its open handles may have grown
    /// from the tenth round to the last: handles not at all, memory by no
    /// more than 1 MiB and 32 KiB a round (resident memory on Linux,
    /// committed private memory on Windows), which a plug-in that keeps
    /// anything sizeable from each start exceeds. A plug-in that is not
    /// loaded is loaded first.
    ::testing::AssertionResult Reload(const std::string& path, std::initializer_list<std::string> names = {},
                                      int rounds = 100) {
        return Check(DoReload(path, std::vector<std::string>(names), rounds));
    }
    /// QueryInterface, which loads the providing plug-in on demand; null when
    /// nobody provides the name.
    void* Query(const std::string& interfaceName) const;
    /// Query(), as a pointer to the interface I.
    template <class I>
    I* Query(const std::string& interfaceName) const {
        return static_cast<I*>(Query(interfaceName));
    }
    ///@}

    /// @name Events
    ///@{

    /// The levels (0..5) the kit records on, one recorder each; level 0 from
    /// LoadCore on. Counts and order are read from the first level given.
    ::testing::AssertionResult RecordOn(std::initializer_list<int> levels) { return Check(DoRecordOn(levels)); }
    /// FireEvent from the test (order 1: levels 0 up to 5).
    ::testing::AssertionResult Fire(uint32_t id, uintptr_t param1 = 0, uintptr_t param2 = 0, int32_t order = 1) {
        return Check(DoSend(false, id, param1, param2, order));
    }
    /// PostEvent: the message loop delivers it later. Fails when the core
    /// has no window to deliver it, saying why (under Wine: a prefix without
    /// a graphics driver; run the test through appcore-wine).
    ::testing::AssertionResult Post(uint32_t id, uintptr_t param1 = 0, uintptr_t param2 = 0) {
        return Check(DoSend(true, id, param1, param2, 0));
    }
    ///@}

    /// @name The message loop
    ///@{

    /// Runs the loop for about ms milliseconds.
    void Pump(uint32_t ms);
    /// Runs the loop until done() holds (checked after each message and at
    /// least every 10 ms) or the time is up. The default leaves room for a
    /// loaded machine; a posted event takes a tick or two of the core's timer.
    ::testing::AssertionResult PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 10000) {
        return Check(DoPumpUntil(done, timeoutMs, "the condition"));
    }
    /// Until the first recording level has heard the event count times.
    ::testing::AssertionResult PumpUntilHeard(uint32_t id, size_t count = 1, uint32_t timeoutMs = 10000);
    ///@}

    /// @name What was recorded
    ///@{

    /// Heard by any recorder.
    ::testing::AssertionResult Fired(uint32_t id) const { return Check(DoFired(id, false, true)); }
    /// Heard by no recorder.
    ::testing::AssertionResult NotFired(uint32_t id) const { return Check(DoFired(id, false, false)); }
    /// Heard from the message loop, as a posted event.
    ::testing::AssertionResult Posted(uint32_t id) const { return Check(DoFired(id, true, true)); }
    /// Times heard on the first recording level.
    Tally Count(uint32_t id) const { return Tally(CountOn(id, -1), Describe()); }
    /// Times heard on that level.
    Tally Count(uint32_t id, int level) const { return Tally(CountOn(id, level), Describe()); }
    /// The ids were heard in this order on the first recording level, with
    /// anything else between them.
    ::testing::AssertionResult InOrder(std::initializer_list<uint32_t> ids) const {
        return Check(DoInOrder(std::vector<uint32_t>(ids)));
    }
    /// Event 1 for this interface name was heard.
    ::testing::AssertionResult Registered(const std::string& interfaceName) const {
        return Check(DoNamed(IAPP_interface::IAPP_EVENT_REGISTERED, interfaceName));
    }
    /// Event 2 for this interface name was heard, a withdrawal by whoever
    /// registered it: not the core's of a name a plug-in left behind.
    ::testing::AssertionResult Withdrawn(const std::string& interfaceName) const {
        return Check(DoNamed(IAPP_interface::IAPP_EVENT_UNREGISTERED, interfaceName));
    }
    /// Every delivery so far, in order, on every level.
    std::vector<Heard> Recorded() const;
    /// The first level's deliveries as text:
    /// "1 \"svc\", 7 (1, 2), 9 posted, 2 \"svc\" left behind".
    std::string Describe() const;
    /// Forgets what was recorded.
    void Clear();
    ///@}

private:
    struct Impl;
    static ::testing::AssertionResult Check(const std::string& problem) {
        if (problem.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << problem;
    }
    std::string DoLoadCore(const std::string& path);
    std::string DoAddPlugin(const std::string& interfaceName, const std::string& path);
    std::string DoPlugin(bool load, const std::string& path);
    std::string DoReload(const std::string& path, const std::vector<std::string>& names, int rounds);
    std::string DoRecordOn(const std::vector<int>& levels);
    std::string DoSend(bool post, uint32_t id, uintptr_t param1, uintptr_t param2, int32_t order);
    std::string DoPumpUntil(const std::function<bool()>& done, uint32_t timeoutMs, const std::string& what);
    std::string DoFired(uint32_t id, bool posted, bool wanted) const;
    std::string DoInOrder(const std::vector<uint32_t>& ids) const;
    std::string DoNamed(uint32_t id, const std::string& name) const;
    size_t CountOn(uint32_t id, int level) const;

    std::unique_ptr<Impl> m_pImpl;
};

inline ::testing::AssertionResult TestKit::PumpUntilHeard(uint32_t id, size_t count, uint32_t timeoutMs) {
    return Check(DoPumpUntil([this, id, count] { return CountOn(id, -1) >= count; }, timeoutMs,
                             "event " + std::to_string(id) + " heard " + std::to_string(count) + " time(s)"));
}

}  // namespace testkit
}  // namespace appcore

#endif  // APPCORE_TESTKIT_H
