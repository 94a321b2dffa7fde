// CPostFifo<Work>: the event window's pending queue, which any number of
// threads append to without a lock and one consumer at a time (the caller
// serialises MoveTo, Unmoved, Count and Close) empties in arrival order.
//
// The work sits in blocks of kBlock slots. One word holds the block being
// filled and the number of slots claimed in it, its low bits the count: a
// post claims a slot with one fetch-and-add on that word, copies its work
// in and marks the slot ready. Eight posters at once then never sleep in
// the kernel for each other, as they would on a lock that one of them holds.
// The post that finds the block full puts a new one in the word, with one
// compare-and-swap that only one of those who found it full wins, and links
// it behind the full one; the others free theirs and claim in the winner's.
//
// Why no block is freed under a poster: a poster reads a block only through
// a slot it claimed, and the consumer frees a block only after every slot in
// it is ready and it has a successor, which the word has then moved on to.
// A poster that found the block full touches it no more, except the winner,
// who links it, and until then the consumer does not free it.
//
// A block is aligned to kAlign, so that its address leaves the count its low
// bits; the count may run past kBlock by the number of threads that claim
// at the moment a block fills (each does so once per block), which the
// kAlign - kBlock to spare absorbs for three thousand threads or more. A
// claim that is refused or cannot get its block is taken back.
//
// Why a block is ten pages: an allocator that puts a header before each
// chunk cannot lay aligned blocks end to end, and glibc's leaves a page
// between two, which is faulted in (its free header is written) and sorted
// into its bins. At two pages a block that was half as much memory again,
// and a fifth of a post's time in a burst that nothing drains; at ten it is
// a tenth. The queue holds the blocks of the work not yet moved and the one
// being filled: one block of at most 40 KiB once it is empty.
#ifndef EVENTS_POSTFIFO_H
#define EVENTS_POSTFIFO_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <thread>

#include "events/WorkFifo.h"

namespace IAPP_interface {

template <class Work>
class CPostFifo {
    enum : uintptr_t {
        kAlign = 4096,
        kCountMask = kAlign - 1,
        kBlockBytes = 10 * kAlign,
        kLine = 64,
    };

    // The mark beside the work, so that a post writes one cache line, not
    // that and a line of marks that the other posters write too.
    struct Slot {
        Work work;
        std::atomic<uint8_t> ready{0};
    };

public:
    // Fewer slots than a quarter of the count's values, whatever the size of
    // the work: the rest is for the claims past a full block.
    enum : size_t {
        kFit = (kBlockBytes - sizeof(void*)) / sizeof(Slot),
        kBlock = kFit < kAlign / 4 ? kFit : kAlign / 4 - 1,
    };

    CPostFifo() = default;
    ~CPostFifo() {
        if (!m_bAbandoned) Close();
    }
    CPostFifo(const CPostFifo&) = delete;
    CPostFifo& operator=(const CPostFifo&) = delete;

    // From any thread. False once closed. Throws std::bad_alloc with
    // nothing queued.
    //
    // The claim is the post's one access to the word, which every other
    // poster writes too: a read before it would fetch the cache line once
    // more. It also orders the post before the poster's look at the timer,
    // against the pass's end, which stops the timer before it asks
    // Unmoved: one of the two sees the other.
    bool Push(const Work& work) {
        for (;;) {
            const uintptr_t word = m_Word.value.fetch_add(1, std::memory_order_seq_cst);
            if (IsClosed(word)) {
                // Taken back, so that refused posts never carry the count
                // into the address.
                m_Word.value.fetch_sub(1, std::memory_order_relaxed);
                return false;
            }
            Block* const block = BlockOf(word);
            const size_t slot = CountOf(word);
            if (block && slot < kBlock) {
                block->slots[slot].work = work;
                block->slots[slot].ready.store(1, std::memory_order_release);
                return true;
            }
            Extend(word);
        }
    }

    // Moves the ready work, in order, behind what out holds, up to the first
    // slot that is claimed and not yet written (its poster is still copying:
    // it arms the timer after), and no further than what was claimed when
    // it began: posters that keep posting faster than it moves would keep
    // it moving for ever. What they claim since waits for the next move,
    // as Unmoved says. False when out could not take it all; what was not
    // moved stays here.
    bool MoveTo(CWorkFifo<Work>& out) {
        const uintptr_t word = m_Word.value.load(std::memory_order_acquire);
        Block* const tail = BlockOf(word);
        if (IsClosed(word) || !tail) return true;
        const size_t end = CountOf(word) < kBlock ? CountOf(word) : size_t(kBlock);
        if (!m_pHead && !(m_pHead = m_pFirst.load(std::memory_order_acquire))) return true;
        for (;;) {
            if (m_pHead == tail && m_nTaken >= end) return true;
            if (m_nTaken == kBlock) {
                Block* next = m_pHead->next.load(std::memory_order_acquire);
                if (!next) return true;
                delete m_pHead;
                m_pHead = next;
                m_nTaken = 0;
                continue;
            }
            if (!m_pHead->slots[m_nTaken].ready.load(std::memory_order_acquire)) return true;
            try {
                out.PushBack(m_pHead->slots[m_nTaken].work);
            } catch (...) {
                return false;
            }
            ++m_nTaken;
        }
    }

    // True when a post claimed a slot that MoveTo has not moved: one still
    // writing its work, or behind such a one.
    bool Unmoved() const {
        const uintptr_t word = m_Word.value.load(std::memory_order_seq_cst);
        if (IsClosed(word) || !BlockOf(word)) return false;
        if (BlockOf(word) != m_pHead) return true;
        return (CountOf(word) < kBlock ? CountOf(word) : size_t(kBlock)) > m_nTaken;
    }

    // The work queued and not yet moved, for inspection.
    size_t Count() const {
        size_t n = 0;
        size_t from = m_nTaken;
        for (Block* b = m_pHead ? m_pHead : m_pFirst.load(std::memory_order_acquire); b;
             b = b->next.load(std::memory_order_acquire), from = 0)
            for (size_t i = from; i < kBlock; ++i) n += b->slots[i].ready.load(std::memory_order_acquire);
        return n;
    }

    // Refuses every post from now on and drops what is queued. Waits for the
    // posts that claimed a slot before to finish writing it, which takes no
    // lock and calls nothing, so that no block goes while one writes to it.
    void Close() {
        const uintptr_t last = m_Word.value.exchange(kClosed, std::memory_order_acq_rel);
        if (IsClosed(last)) return;
        Block* const tail = BlockOf(last);
        if (!tail) return;
        const size_t claimed = CountOf(last) < kBlock ? CountOf(last) : kBlock;
        // The winner of the first block may not have published it yet.
        while (!m_pHead && !(m_pHead = m_pFirst.load(std::memory_order_acquire))) std::this_thread::yield();
        for (Block* b = m_pHead;;) {
            const size_t end = b == tail ? claimed : kBlock;
            for (size_t i = b == m_pHead ? m_nTaken : 0; i < end; ++i)
                while (!b->slots[i].ready.load(std::memory_order_acquire)) std::this_thread::yield();
            if (b == tail) {
                delete b;
                break;
            }
            Block* next;
            while (!(next = b->next.load(std::memory_order_acquire))) std::this_thread::yield();
            delete b;
            b = next;
        }
        m_pHead = nullptr;
        m_pFirst.store(nullptr, std::memory_order_relaxed);
        m_nTaken = 0;
    }

    // The process is ending and its other threads may have been killed, one
    // perhaps between its claim and its write, which Close would wait for:
    // the blocks are left to the process's end.
    void Abandon() { m_bAbandoned = true; }

private:
    struct alignas(kAlign) Block {
        std::atomic<Block*> next{nullptr};
        Slot slots[kBlock];
    };
    static_assert(sizeof(Block) <= kBlockBytes, "a block fits its bytes");

    // A block's address is never this: the first page is nobody's.
    static constexpr uintptr_t kClosed = kAlign;

    static Block* BlockOf(uintptr_t word) { return reinterpret_cast<Block*>(word & ~kCountMask); }
    static size_t CountOf(uintptr_t word) { return static_cast<size_t>(word & kCountMask); }
    static bool IsClosed(uintptr_t word) { return (word & ~kCountMask) == kClosed; }

    // The block in seen is full, or there is none yet: a new one goes in its
    // place unless somebody else's did first.
    void Extend(uintptr_t seen) {
        Block* const full = BlockOf(seen);
        Block* fresh;
        try {
            fresh = new Block;
        } catch (...) {
            // The claim is taken back while the word still holds that block
            // with this claim's count past its end, so that posts failing one
            // after another do not carry the count into the address. (A
            // block since put at that address counts past its end only once
            // full, where one claim less changes nothing.)
            const size_t end = full ? size_t(kBlock) : 0;
            uintptr_t expected = m_Word.value.load(std::memory_order_relaxed);
            while (BlockOf(expected) == full && !IsClosed(expected) && CountOf(expected) > end &&
                   !m_Word.value.compare_exchange_weak(expected, expected - 1, std::memory_order_relaxed))
                ;
            throw;
        }
        uintptr_t expected = m_Word.value.load(std::memory_order_relaxed);
        // Still that block, and still full: the address of one freed since
        // may be in the word again, for a block that is not.
        while (BlockOf(expected) == full && !IsClosed(expected) && (!full || CountOf(expected) >= kBlock)) {
            if (m_Word.value.compare_exchange_weak(expected, reinterpret_cast<uintptr_t>(fresh),
                                                   std::memory_order_acq_rel, std::memory_order_relaxed)) {
                (full ? full->next : m_pFirst).store(fresh, std::memory_order_release);
                return;
            }
        }
        delete fresh;
    }

    // Every post writes the word: nothing else shares its cache line, which
    // would make every read of that other thing miss as well.
    struct Padded {
        char before[kLine];
        std::atomic<uintptr_t> value{0};
        char after[kLine];
    } m_Word;
    // The first block ever put in the word, for the consumer to start from.
    std::atomic<Block*> m_pFirst{nullptr};
    // The consumer's: the block it takes from and the slots it took there.
    Block* m_pHead = nullptr;
    size_t m_nTaken = 0;
    bool m_bAbandoned = false;
};

}  // namespace IAPP_interface

#endif  // EVENTS_POSTFIFO_H
