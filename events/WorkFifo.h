// CWorkFifo: the event window's queues of posted work, in arrival order.
// An array and the place of its first element: posting appends a pointer
// and draining reads one, with no node to allocate or free for either.
#ifndef EVENTS_WORKFIFO_H
#define EVENTS_WORKFIFO_H

#include <stddef.h>

#include <vector>

namespace IAPP_interface {

class CWorkFifo {
public:
    bool Empty() const { return m_nHead == m_Items.size(); }
    size_t Size() const { return m_Items.size() - m_nHead; }

    // Throws std::bad_alloc with the queue unchanged.
    void PushBack(void* item) { m_Items.push_back(item); }

    // Not on an empty queue. Allocates nothing.
    void* PopFront() {
        void* item = m_Items[m_nHead++];
        if (m_nHead == m_Items.size()) {
            // Empty again: a burst's worth of room is given back.
            if (m_Items.capacity() > kKeptCapacity)
                std::vector<void*>().swap(m_Items);
            else
                m_Items.clear();
            m_nHead = 0;
        } else if (m_nHead >= kCompactAt && m_nHead * 2 >= m_Items.size()) {
            // A queue that never runs empty moves its rest to the front
            // now and then, so that the array does not grow without end.
            m_Items.erase(m_Items.begin(), m_Items.begin() + static_cast<ptrdiff_t>(m_nHead));
            m_nHead = 0;
        }
        return item;
    }

    // Moves everything in other behind the items here, other left empty.
    // Allocates only when both hold items; then throws std::bad_alloc with
    // both unchanged.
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
        const size_t head = m_nHead;
        m_nHead = other.m_nHead;
        other.m_nHead = head;
    }

private:
    enum : size_t { kKeptCapacity = 4096, kCompactAt = 1024 };
    std::vector<void*> m_Items;
    size_t m_nHead = 0;
};

}  // namespace IAPP_interface

#endif  // EVENTS_WORKFIFO_H
