// The pending queue that posters append to without a lock: arrival order
// across blocks, for work of an event's size and of a word's, what a move
// leaves behind, the refusal after Close, and many threads posting while the
// consumer moves and then closes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "events/PostFifo.h"
#include "events/WorkFifo.h"

namespace test {
namespace {

using namespace IAPP_interface;

struct Posted {
    uint32_t thread;
    uint32_t seq;
    uintptr_t pad[2];  // the size of a posted event
};

// Work so small that a block's bytes would hold more slots than its count
// has room for: the block holds fewer.
struct Small {
    uint32_t seq;
};

typedef CPostFifo<Posted> Fifo;

template <class Work>
Work Numbered(uint32_t seq);
template <>
Posted Numbered<Posted>(uint32_t seq) {
    return Posted{0, seq, {}};
}
template <>
Small Numbered<Small>(uint32_t seq) {
    return Small{seq};
}

template <class Work>
std::vector<Work> Drain(CWorkFifo<Work>& queue) {
    std::vector<Work> out;
    Work run[32];
    while (size_t n = queue.TakeFront(run, 32)) out.insert(out.end(), run, run + n);
    return out;
}

template <class Work>
class PostFifoOrderTest : public ::testing::Test {};
typedef ::testing::Types<Posted, Small> WorkSizes;
TYPED_TEST_SUITE(PostFifoOrderTest, WorkSizes);

TYPED_TEST(PostFifoOrderTest, OneThreadKeepsItsOrderAcrossBlocksAndMoves) {
    typedef TypeParam Work;
    const size_t kBlock = CPostFifo<Work>::kBlock;
    // Posts in rounds, a move after each: within a block, up to its end,
    // across several, and an empty round.
    const std::vector<size_t> rounds{1, kBlock - 2, 1, 0, 3 * kBlock + 7, kBlock, 5};
    CPostFifo<Work> fifo;
    CWorkFifo<Work> queue;
    uint32_t next = 0, expected = 0;
    for (size_t n : rounds) {
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(fifo.Push(Numbered<Work>(next++)));
        EXPECT_EQ(fifo.Count(), n);
        EXPECT_TRUE(fifo.MoveTo(queue));
        EXPECT_EQ(fifo.Count(), 0u);
        for (const Work& p : Drain(queue)) EXPECT_EQ(p.seq, expected++);
    }
    EXPECT_EQ(expected, next);
    // What is queued at the close is dropped, and nothing is taken after.
    ASSERT_TRUE(fifo.Push(Numbered<Work>(next++)));
    fifo.Close();
    EXPECT_FALSE(fifo.Push(Numbered<Work>(next++)));
    EXPECT_EQ(fifo.Count(), 0u);
    EXPECT_TRUE(fifo.MoveTo(queue));
    EXPECT_TRUE(queue.Empty());
    fifo.Close();  // a second close changes nothing
    EXPECT_FALSE(fifo.Push(Numbered<Work>(next++)));
}

// Posters race each other over block after block while the consumer moves
// what is ready, until all of the first part has arrived; then the consumer
// closes while they still post. Every post that was taken arrives once, each
// thread's in its order, and every post begun after the close is refused.
TEST(PostFifoTest, ManyPostersLoseNothingAndStopAtTheClose) {
    const uint32_t kThreads = 8;
    const uint32_t kFirstPart = static_cast<uint32_t>(20 * Fifo::kBlock);
    Fifo fifo;
    CWorkFifo<Posted> queue;
    std::atomic<uint32_t> started{0};
    std::atomic<bool> secondPart{false}, closing{false}, closed{false};
    std::vector<uint32_t> accepted(kThreads, 0);
    std::vector<int> refusedBeforeClose(kThreads, 0), acceptedAfterClose(kThreads, 0);
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            started.fetch_add(1);
            while (started.load() < kThreads) std::this_thread::yield();
            uint32_t seq = 0;
            for (;; ++seq) {
                if (seq == kFirstPart)
                    while (!secondPart.load()) std::this_thread::yield();
                const bool wasClosed = closed.load();
                if (!fifo.Push(Posted{t, seq, {}})) {
                    if (!closing.load()) ++refusedBeforeClose[t];
                    break;
                }
                if (wasClosed) ++acceptedAfterClose[t];
            }
            accepted[t] = seq;
        });
    }
    std::vector<Posted> got;
    auto move = [&] {
        EXPECT_TRUE(fifo.MoveTo(queue));
        for (const Posted& p : Drain(queue)) got.push_back(p);
    };
    const size_t firstPart = static_cast<size_t>(kThreads) * kFirstPart;
    while (got.size() < firstPart) move();
    EXPECT_EQ(got.size(), firstPart);
    EXPECT_EQ(fifo.Count(), 0u);
    secondPart.store(true);
    // A block's worth more from each thread, then the close: the posters
    // outpace a consumer under a sanitizer or an emulator, and what they
    // post meanwhile waits in the queue.
    const size_t more = got.size() + static_cast<size_t>(kThreads) * Fifo::kBlock;
    while (got.size() < more) move();
    closing.store(true);
    fifo.Close();
    closed.store(true);
    for (std::thread& t : posters) t.join();

    std::vector<uint32_t> nextOf(kThreads, 0);
    for (const Posted& p : got) {
        ASSERT_LT(p.thread, kThreads);
        ASSERT_EQ(p.seq, nextOf[p.thread]) << "thread " << p.thread << " out of order or twice";
        ++nextOf[p.thread];
    }
    for (uint32_t t = 0; t < kThreads; ++t) {
        EXPECT_LE(nextOf[t], accepted[t]) << "nothing arrives that was not posted";
        EXPECT_EQ(refusedBeforeClose[t], 0);
        EXPECT_EQ(acceptedAfterClose[t], 0) << "a post begun after the close is refused";
    }
}

}  // namespace
}  // namespace test
