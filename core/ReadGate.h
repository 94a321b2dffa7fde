// CReadGate: look-ups that run beside each other without writing a word
// that another reader writes; a writer closes the gate and waits for those
// under way.
//
// Each thread that reads counts itself in and out on a cache line of its
// own (its stripe, handed out on its first look-up), so readers on many
// cores never take a line from each other. A writer, which holds the
// owner's lock, marks the gate closed and waits until every stripe handed
// out so far reads zero; a reader that finds the gate closed counts itself
// out again and reads under the owner's lock instead, which it gets once
// the writer is done. A reader holds nothing while it is in and waits for
// nothing, so a writer's wait always ends, and the gate joins no cycle of
// the lock hierarchy (core/Lock.h). Past kStripes threads, stripes are
// shared: still right, only no longer apart.
#ifndef CORE_READGATE_H
#define CORE_READGATE_H

#include <stdint.h>

#include <atomic>
#include <thread>

#include "platform/Thread.h"

namespace IAPP_interface {

class CReadGate {
public:
    enum { kStripes = 64, kLine = 64 };

    CReadGate() = default;
    CReadGate(const CReadGate&) = delete;
    CReadGate& operator=(const CReadGate&) = delete;

    // A look-up's pass, for its scope. When In() is false the gate is
    // closed: the caller reads under the owner's lock.
    class Reader {
    public:
        explicit Reader(CReadGate& gate) : m_pCount(&gate.Mine()) {
            // Counted in before the look at the gate, both in one total
            // order with the writer's mark and its look at the counts:
            // either the writer sees this reader, or this reader sees the
            // mark.
            m_pCount->fetch_add(1, std::memory_order_seq_cst);
            if (gate.m_nClosed.load(std::memory_order_seq_cst) != 0) Out();
        }
        ~Reader() {
            if (m_pCount) Out();
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        bool In() const { return m_pCount != nullptr; }

    private:
        void Out() {
            m_pCount->fetch_sub(1, std::memory_order_release);
            m_pCount = nullptr;
        }
        std::atomic<uint32_t>* m_pCount;
    };

    // A writer's hold, for its scope, taken while it holds the owner's lock:
    // no look-up reads beside it. Nests.
    class Writer {
    public:
        explicit Writer(CReadGate& gate) : m_Gate(gate) { m_Gate.Close(); }
        ~Writer() { m_Gate.m_nClosed.fetch_sub(1, std::memory_order_release); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

    private:
        CReadGate& m_Gate;
    };

private:
    std::atomic<uint32_t>& Mine() {
        uintptr_t mine = m_Mine.Get();
        if (mine == 0) {
            const uint32_t stripe = m_nNext.fetch_add(1, std::memory_order_relaxed) % kStripes;
            // The stripes in use only ever grow, up to all of them: however
            // often the count of threads goes round, a writer looks at
            // every stripe that a reader may count itself in on.
            uint32_t used = m_nUsed.load(std::memory_order_seq_cst);
            while (used <= stripe && !m_nUsed.compare_exchange_weak(used, stripe + 1, std::memory_order_seq_cst)) {
            }
            mine = stripe + 1;
            m_Mine.Set(mine);
        }
        return m_Stripes[mine - 1].readers;
    }

    void Close() {
        m_nClosed.fetch_add(1, std::memory_order_seq_cst);
        // A thread that took a new stripe after this look counted itself
        // in after the mark, so it sees the mark and reads under the lock.
        const uint32_t stripes = m_nUsed.load(std::memory_order_seq_cst);
        for (uint32_t i = 0; i < stripes; ++i) {
            // A reader is in for a probe or two: spin briefly, then let a
            // reader that lost its core have it back.
            for (int spins = 0; m_Stripes[i].readers.load(std::memory_order_seq_cst) != 0; ++spins)
                if (spins >= 64) std::this_thread::yield();
        }
    }

    struct alignas(kLine) Stripe {
        std::atomic<uint32_t> readers{0};
    };

    // Read by every look-up, written by writers alone (and once by each
    // thread's first look-up): a line apart from the stripes.
    alignas(kLine) std::atomic<uint32_t> m_nClosed{0};
    std::atomic<uint32_t> m_nUsed{0};  // stripes 0 to this, less one, at most kStripes
    std::atomic<uint32_t> m_nNext{0};  // the next thread's stripe, modulo kStripes
    platform::ThreadSlot m_Mine;  // this thread's stripe plus one, or 0
    Stripe m_Stripes[kStripes];
};

}  // namespace IAPP_interface

#endif  // CORE_READGATE_H
