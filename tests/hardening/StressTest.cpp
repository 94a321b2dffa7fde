// Many threads at once register, look up and withdraw interfaces, subscribe,
// move and drop listeners, fire, and post events while the loading thread
// pumps. Bounded in time; a deadlock shows as the test's timeout.
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "host/MessageLoop.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IEvent;

// Poster t uses id 5000 + t and subscriber thread t fires 6000 + t, so the auditor can tell posted
// events by their id alone.
enum : uint32_t { kPostedBase = 5000, kFiredBase = 6000 };
enum { kRegistrars = 3, kSubscribers = 2, kPosters = 3 };
const auto kRunFor = std::chrono::milliseconds(1500);

// Every delivery runs under the event manager's lock, so this listener sees
// one event at a time and needs no lock of its own.
class Auditor : public IAPP_interface::IEventListener {
public:
    explicit Auditor(IAppCore* core) : m_pCore(core) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (id == IAPP_interface::IAPP_EVENT_REGISTERED || id == IAPP_interface::IAPP_EVENT_UNREGISTERED) {
            const std::string name = U8(reinterpret_cast<const WChar*>(p2));
            // Other names are left out, since the totals are compared with what the registrar
            // threads counted themselves.
            if (name.compare(0, 7, "stress_") != 0) return;
            if (id == IAPP_interface::IAPP_EVENT_REGISTERED) {
                ++registered[name];
            } else {
                ++withdrawn[name];
                // The entry is gone before its withdrawal is announced.
                void* out = nullptr;
                if (m_pCore->QueryInterface(reinterpret_cast<const WChar*>(p2), &out) == 0) ++foundAfterWithdrawal;
            }
        } else if (id >= kPostedBase && id < kPostedBase + kPosters) {
            const int t = static_cast<int>(id - kPostedBase);
            // p1 is the poster's running number and fired[t] the one due next. After 0 and 1, 2 is
            // due: if 3 comes instead, that counts once and 4 becomes due, so one gap does not
            // mark every later event. A repeated 1 counts as well.
            if (p1 != fired[t]) ++outOfOrder;
            fired[t] = p1 + 1;
        }
    }
    // Counted per name, so that a second announcement of the same name shows as 2.
    std::map<std::string, int> registered, withdrawn;
    int foundAfterWithdrawal = 0;
    int outOfOrder = 0;
    uintptr_t fired[kPosters] = {};

private:
    IAppCore* m_pCore;
};

class Counter : public IAPP_interface::IEventListener {
public:
    void OnEvent(uint32_t, uintptr_t, uintptr_t) override { heard.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> heard{0};
};

class StressTest : public CoreFixture {};

TEST_F(StressTest, ManyThreadsAtOnceWhileTheLoadingThreadPumps) {
    Auditor auditor(core());
    IEvent* ev = events();
    // Subscribed before the threads start, or the first registrations would be missing from the
    // auditor's totals.
    ASSERT_EQ(ev->Subscribe(0, &auditor), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each slot is written by one thread and read after the join, so plain integers are enough.
    long registrations[kRegistrars] = {};
    uintptr_t posted[kPosters] = {};

    for (int t = 0; t < kRegistrars; ++t) {
        threads.emplace_back([&, t] {
            int object = 0;
            for (long k = 0; !stop.load(); ++k) {
                // k grows with each pass and t differs by thread, so no name is used twice. The
                // lookup after the withdrawal relies on this, as no other thread can have put the
                // name back, and so does the final check of one announcement per name.
                const WString name = W("stress_" + std::to_string(t) + "_" + std::to_string(k));
                void* h = core()->RegisterInterface(name.c_str(), &object);
                void* out = nullptr;
                if (!h || core()->QueryInterface(name.c_str(), &out) != 0 || out != &object) ++failures;
                if (core()->UnregisterInterface(h) != 0) ++failures;
                if (core()->QueryInterface(name.c_str(), &out) == 0) ++failures;
                // stop is read between passes, so a name counted here has been through its
                // withdrawal too.
                registrations[t] = k + 1;
            }
        });
    }
    for (int t = 0; t < kSubscribers; ++t) {
        threads.emplace_back([&, t] {
            Counter listeners[4];
            for (int k = 0; !stop.load(); ++k) {
                for (int i = 0; i < 4; ++i) {
                    // The two levels differ by 3 modulo 6, so the second call is a real move: with
                    // k = 4 and i = 1 the listener goes from level 5 to level 2.
                    if (ev->Subscribe((k + i) % 6, &listeners[i]) != 0) ++failures;
                    if (ev->Subscribe((k + i + 3) % 6, &listeners[i]) != 0) ++failures;  // a move
                }
                if (core()->FireEvent(kFiredBase + t, 0, 0, k & 1) != 0) ++failures;
                // Listeners 0 and 2 go first, while 1 and 3 stay subscribed for the next event.
                // All four must be out before the thread ends, since they live on its stack.
                for (int i = 0; i < 4; i += 2)
                    if (ev->Unsubscribe(&listeners[i]) != 0) ++failures;
                // A dropped listener hears nothing more, from anyone.
                const long before = listeners[0].heard.load();
                core()->FireEvent(kFiredBase + t, 0, 0, 1);
                if (listeners[0].heard.load() != before) ++failures;
                for (int i = 1; i < 4; i += 2)
                    if (ev->Unsubscribe(&listeners[i]) != 0) ++failures;
            }
        });
    }
    for (int t = 0; t < kPosters; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                // In bursts, so that the queue stays within bounds.
                for (int i = 0; i < 50; ++i) {
                    if (core()->PostEvent(kPostedBase + t, posted[t], 0, nullptr) != 0) ++failures;
                    ++posted[t];
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    const auto end = std::chrono::steady_clock::now() + kRunFor;
    while (std::chrono::steady_clock::now() < end) appcore::host::PumpFor(20);
    stop = true;
    // Once the threads are joined the posted counts stand still, which gives the drain below a
    // fixed target.
    for (auto& th : threads) th.join();

    // Drain what is still queued: a pass every other tick.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto allFired = [&] {
        for (int t = 0; t < kPosters; ++t)
            if (auditor.fired[t] != posted[t]) return false;
        return true;
    };
    while (!allFired() && std::chrono::steady_clock::now() < deadline) appcore::host::PumpFor(20);

    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kPosters; ++t) {
        // Without this a poster that never ran would pass the comparison below as 0 against 0.
        EXPECT_GT(posted[t], 0u);
        EXPECT_EQ(auditor.fired[t], posted[t]) << "poster " << t << ": every posted event fired";
    }
    EXPECT_EQ(auditor.outOfOrder, 0) << "each thread's events fire in its posting order, once each";
    long total = 0;
    for (long n : registrations) total += n;
    EXPECT_GT(total, 0);
    EXPECT_EQ(static_cast<long>(auditor.registered.size()), total);
    EXPECT_EQ(auditor.withdrawn.size(), auditor.registered.size());
    // The two maps are of equal size, so finding each registered name among the withdrawn ones
    // proves that both hold the same names.
    for (const auto& entry : auditor.registered) {
        EXPECT_EQ(entry.second, 1) << entry.first << " registered once";
        auto w = auditor.withdrawn.find(entry.first);
        ASSERT_NE(w, auditor.withdrawn.end()) << entry.first;
        EXPECT_EQ(w->second, 1) << entry.first << " withdrawn once";
    }
    EXPECT_EQ(auditor.foundAfterWithdrawal, 0);
    ev->Unsubscribe(&auditor);
}

}  // namespace
}  // namespace test
