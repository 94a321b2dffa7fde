// CWorkFifo<Work>: the event window's queues of posted work, in arrival
// order, the work itself kept in blocks of a fixed number of elements: a
// post copies one element in and a drain copies a run of them out, a block
// is allocated for every kBlock posts and freed once drained, and nothing is
// ever moved to make room.
#ifndef EVENTS_WORKFIFO_H
#define EVENTS_WORKFIFO_H

#include <stddef.h>

#include <algorithm>
#include <utility>

namespace IAPP_interface {

template <class Work>
class CWorkFifo {
public:
    enum : size_t { kBlock = 128 };

    CWorkFifo() = default;
    ~CWorkFifo() {
        Release(m_pHead);
        Release(m_pSpare);
    }
    CWorkFifo(const CWorkFifo&) = delete;
    CWorkFifo& operator=(const CWorkFifo&) = delete;

    bool Empty() const { return m_nSize == 0; }
    size_t Size() const { return m_nSize; }

    // Throws std::bad_alloc with the queue unchanged.
    void PushBack(const Work& work) {
        if (!m_pTail || m_pTail->end == kBlock) AddBlock();
        m_pTail->items[m_pTail->end++] = work;
        ++m_nSize;
    }

    // Copies up to max elements from the front to out, all from one block,
    // and takes them off; their number. Allocates nothing.
    size_t TakeFront(Work* out, size_t max) {
        Settle();
        if (m_nSize == 0) return 0;
        Block* head = m_pHead;
        const size_t n = std::min(max, head->end - head->begin);
        std::copy_n(head->items + head->begin, n, out);
        head->begin += n;
        m_nSize -= n;
        return n;
    }

    // Puts the last n elements taken back in front, in their order.
    // Allocates nothing: only PushBack and Size may have been called since
    // the take, so their places in the first block are still there.
    void PutBack(const Work* items, size_t n) {
        m_pHead->begin -= n;
        std::copy_n(items, n, m_pHead->items + m_pHead->begin);
        m_nSize += n;
    }

    // Moves everything in other behind the elements here, other left empty.
    // Links the blocks: allocates nothing and cannot fail.
    void Append(CWorkFifo& other) {
        if (other.Empty()) return;
        if (!m_pHead) {
            m_pHead = other.m_pHead;
        } else {
            m_pTail->next = other.m_pHead;
        }
        m_pTail = other.m_pTail;
        m_nSize += other.m_nSize;
        other.m_pHead = other.m_pTail = nullptr;
        other.m_nSize = 0;
    }

    void Swap(CWorkFifo& other) noexcept {
        std::swap(m_pHead, other.m_pHead);
        std::swap(m_pTail, other.m_pTail);
        std::swap(m_nSize, other.m_nSize);
        std::swap(m_pSpare, other.m_pSpare);
    }

private:
    struct Block {
        Block* next = nullptr;
        size_t begin = 0, end = 0;  // the elements still queued
        Work items[kBlock];
    };

    static void Release(Block* block) {
        while (block) {
            Block* next = block->next;
            delete block;
            block = next;
        }
    }

    void AddBlock() {
        Block* block = m_pSpare ? m_pSpare : new Block;
        m_pSpare = nullptr;
        block->next = nullptr;
        block->begin = block->end = 0;
        if (m_pTail)
            m_pTail->next = block;
        else
            m_pHead = block;
        m_pTail = block;
    }

    // Before a take, never between a take and its PutBack: drained blocks
    // at the front are let go, one kept for the next to be filled.
    void Settle() {
        while (m_pHead && m_pHead->begin == m_pHead->end) {
            Block* drained = m_pHead;
            m_pHead = drained->next;
            if (!m_pHead) m_pTail = nullptr;
            drained->next = nullptr;
            if (m_pSpare)
                delete drained;
            else
                m_pSpare = drained;
        }
    }

    Block* m_pHead = nullptr;
    Block* m_pTail = nullptr;
    size_t m_nSize = 0;
    Block* m_pSpare = nullptr;
};

}  // namespace IAPP_interface

#endif  // EVENTS_WORKFIFO_H
