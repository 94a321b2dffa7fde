// The lock-order check of the test builds: locks are taken in ascending
// rank, a lock already held may be taken again, and anything else aborts
// with the names of both locks.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/Lock.h"

namespace {

using IAPP_interface::CAutoLock;
using IAPP_interface::CLock;
using IAPP_interface::LockRank;

TEST(LockTest, AscendingRanksAndReentryAreAllowed) {
    CLock events(LockRank::kEventMagr, "event manager"), registry(LockRank::kRegistry, "registry");
    CAutoLock a(events);
    EXPECT_TRUE(events.HeldByCurrentThread());
    CAutoLock b(registry);
    CAutoLock again(events);  // held already: no new order
    EXPECT_TRUE(registry.HeldByCurrentThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = events.HeldByCurrentThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(LockTest, ReleasedLockIsNoLongerHeld) {
    CLock registry(LockRank::kRegistry, "registry"), events(LockRank::kEventMagr, "event manager");
    { CAutoLock r(registry); }
    EXPECT_FALSE(registry.HeldByCurrentThread());
    CAutoLock e(events);  // the registry was released: no inversion
}

// Many threads at once, each also taking the lock again while it holds
// it: no increment is lost, so the sleepers' way through the lock (taken,
// contended, woken) excludes as well as the free one does.
TEST(LockTest, ContendedLockExcludesAndCountsReentry) {
    CLock lock(LockRank::kRegistry, "registry");
    const int kThreads = 8, kRounds = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CAutoLock outer(lock);
                const long seen = counter;
                {
                    CAutoLock inner(lock);
                    if (i % 64 == 0) std::this_thread::yield();  // let the others find it taken
                }
                EXPECT_TRUE(lock.HeldByCurrentThread()) << "the inner release keeps the outer hold";
                counter = seen + 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

#ifdef APPCORE_LOCK_CHECKS
TEST(LockDeathTest, TakingALowerRankAbortsWithBothNames) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto inversion = [] {
        CLock registry(LockRank::kRegistry, "registry");
        CLock events(LockRank::kEventMagr, "event manager");
        CAutoLock r(registry);
        CAutoLock e(events);
    };
    EXPECT_DEATH(inversion(),
        "taking \"event manager\" \\(rank 10\\) while holding \"registry\" \\(rank 40\\)");
}
#endif

}  // namespace
