// Thread slots: one value per thread and slot, 0 until set, whichever way
// the platform keeps it (a cell of the module's own TLS or a key of the
// system's, once the cells are taken).
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/Thread.h"

namespace {

using platform::ThreadSlot;

// More slots than the platform has cells, so that both kinds are used.
const int kSlots = 12;

TEST(ThreadSlotTest, EachSlotHoldsOneValuePerThread) {
    std::vector<std::unique_ptr<ThreadSlot>> slots;
    for (int i = 0; i < kSlots; ++i) slots.emplace_back(new ThreadSlot);
    for (int i = 0; i < kSlots; ++i) {
        EXPECT_EQ(slots[i]->Get(), 0u) << "slot " << i;
        slots[i]->Set(100 + i);
    }
    std::vector<uintptr_t> seen(kSlots, 1);
    std::thread([&] {
        for (int i = 0; i < kSlots; ++i) {
            seen[i] = slots[i]->Get();
            slots[i]->Set(200 + i);
        }
    }).join();
    for (int i = 0; i < kSlots; ++i) {
        EXPECT_EQ(seen[i], 0u) << "another thread's slot " << i;
        EXPECT_EQ(slots[i]->Get(), uintptr_t(100 + i)) << "slot " << i;
    }
}

// A slot made where one went reads 0 on a thread that had set the old one.
TEST(ThreadSlotTest, ANewSlotDoesNotSeeAValueLeftByOneThatWent) {
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<ThreadSlot>> slots;
        for (int i = 0; i < kSlots; ++i) {
            slots.emplace_back(new ThreadSlot);
            slots.back()->Set(300 + i);
        }
        slots.clear();
        for (int i = 0; i < kSlots; ++i) {
            ThreadSlot fresh;
            EXPECT_EQ(fresh.Get(), 0u) << "round " << round << ", slot " << i;
        }
    }
}

TEST(ThreadSlotTest, ThreadIdsAreNonZeroAndDistinct) {
    const platform::ThreadId here = platform::CurrentThreadId();
    platform::ThreadId there = 0;
    std::thread([&] { there = platform::CurrentThreadId(); }).join();
    EXPECT_NE(here, 0u);
    EXPECT_NE(there, 0u);
    EXPECT_NE(here, there);
    EXPECT_EQ(platform::CurrentThreadId(), here);
}

}  // namespace
