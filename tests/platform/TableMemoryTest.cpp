// Memory for large tables: every size holds what is written to all of it,
// large ones sit on huge-page boundaries on Linux, a size past what can be
// had throws std::bad_alloc, and a vector over the allocator grows, moves
// and shrinks like any other.
#include <gtest/gtest.h>

#include <stdint.h>

#include <new>
#include <vector>

#include "platform/Memory.h"

namespace {

const size_t kHugePage = size_t(2) << 20;

TEST(TableMemoryTest, EverySizeHoldsWhatIsWrittenToAllOfIt) {
    for (size_t bytes : {size_t(1), size_t(4096), kHugePage - 1, kHugePage, kHugePage + 1, 5 * kHugePage + 8}) {
        unsigned char* table = static_cast<unsigned char*>(platform::AllocateTable(bytes));
        ASSERT_NE(table, nullptr) << bytes;
        for (size_t i = 0; i < bytes; i += 4093) table[i] = static_cast<unsigned char>(i * 7);
        table[bytes - 1] = 0xA5;
        for (size_t i = 0; i + 1 < bytes; i += 4093)
            ASSERT_EQ(table[i], static_cast<unsigned char>(i * 7)) << bytes << " at " << i;
        EXPECT_EQ(table[bytes - 1], 0xA5) << bytes;
#if defined(__linux__)
        if (bytes >= kHugePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % kHugePage, 0u) << bytes;
        }
#endif
        platform::FreeTable(table, bytes);
    }
    platform::FreeTable(nullptr, kHugePage);
}

TEST(TableMemoryTest, ASizePastWhatCanBeHadThrows) {
    for (size_t bytes : {static_cast<size_t>(-1), static_cast<size_t>(-1) - kHugePage, static_cast<size_t>(-1) / 2})
        EXPECT_THROW(platform::AllocateTable(bytes), std::bad_alloc) << bytes;
    platform::TableAllocator<uint64_t> allocator;
    EXPECT_THROW(allocator.allocate(static_cast<size_t>(-1) / 4), std::bad_alloc);
}

TEST(TableMemoryTest, AVectorOverTheAllocatorGrowsAndShrinks) {
    typedef std::vector<uint64_t, platform::TableAllocator<uint64_t>> Table;
    Table table(16);
    for (size_t n = 16; n <= (size_t(1) << 20); n *= 4) {
        Table larger(n);  // from the heap, then 2 MB and more
        for (uint64_t v : larger) ASSERT_EQ(v, 0u) << n;
        for (size_t i = 0; i < table.size(); ++i) larger[i] = table[i];
        for (size_t i = table.size(); i < n; ++i) larger[i] = i;
        table.swap(larger);
    }
    ASSERT_EQ(table.size(), size_t(1) << 20);
    for (size_t i = 0; i < table.size(); i += 997) ASSERT_EQ(table[i], i < 16 ? 0u : i) << i;
    Table().swap(table);
    EXPECT_TRUE(table.empty());
}

}  // namespace
