// CWorkFifo<Work>: the event window's queues of posted work, in arrival
// order, the work itself in one array with the place of its first element:
// posting copies one element in and draining copies a run of them out,
// with nothing to allocate or free for either but the array's growth.
#ifndef EVENTS_WORKFIFO_H
#define EVENTS_WORKFIFO_H

#include <stddef.h>

#include <algorithm>
#include <vector>

namespace IAPP_interface {

template <class Work>
class CWorkFifo {
public:
    bool Empty() const { return m_nHead == m_Items.size(); }
    size_t Size() const { return m_Items.size() - m_nHead; }

    // Throws std::bad_alloc with the queue unchanged.
    void PushBack(const Work& work) { m_Items.push_back(work); }

    // Copies up to max elements from the front to out and takes them off;
    // their number. Allocates nothing.
    size_t TakeFront(Work* out, size_t max) {
        Settle();
        const size_t n = std::min(max, Size());
        std::copy_n(m_Items.begin() + static_cast<ptrdiff_t>(m_nHead), n, out);
        m_nHead += n;
        return n;
    }

    // Puts the last n elements taken back in front, in their order.
    // Allocates nothing: only PushBack and Size may have been called since
    // the take, so their places are still there.
    void PutBack(const Work* items, size_t n) {
        m_nHead -= n;
        std::copy_n(items, n, m_Items.begin() + static_cast<ptrdiff_t>(m_nHead));
    }

    // Moves everything in other behind the elements here, other left empty.
    // Allocates only when both hold elements; then throws std::bad_alloc
    // with both unchanged.
    void Append(CWorkFifo& other) {
        if (other.Empty()) return;
        if (Empty()) {
            Swap(other);
        } else {
            m_Items.insert(m_Items.end(), other.m_Items.begin() + static_cast<ptrdiff_t>(other.m_nHead),
                           other.m_Items.end());
        }
        other.m_Items.clear();
        other.m_nHead = 0;
    }

    void Swap(CWorkFifo& other) noexcept {
        m_Items.swap(other.m_Items);
        std::swap(m_nHead, other.m_nHead);
    }

private:
    enum : size_t { kKeptCapacity = 4096, kCompactAt = 1024 };

    // Before a take, never between a take and its PutBack: an empty queue
    // starts again at the front of its array, and gives back a burst's
    // worth of room; one that never runs empty moves its rest to the front
    // once taken elements fill half the array, so that the array stays
    // within twice what is queued, and a burst being drained, which soon
    // runs empty, is moved seldom.
    void Settle() {
        if (Empty()) {
            if (m_Items.capacity() > kKeptCapacity)
                std::vector<Work>().swap(m_Items);
            else
                m_Items.clear();
            m_nHead = 0;
        } else if (m_nHead >= kCompactAt && m_nHead * 2 >= m_Items.capacity()) {
            m_Items.erase(m_Items.begin(), m_Items.begin() + static_cast<ptrdiff_t>(m_nHead));
            m_nHead = 0;
        }
    }

    std::vector<Work> m_Items;
    size_t m_nHead = 0;
};

}  // namespace IAPP_interface

#endif  // EVENTS_WORKFIFO_H
