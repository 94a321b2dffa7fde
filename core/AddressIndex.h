// CAddressIndex<Id>: items by the address they point at, so that those in
// one address range (a library image that is leaving) are found without a
// look at any other. Items sit in the bucket of their 64 KB block of
// addresses; a range visits only its own blocks, or every block in use when
// those are fewer. Adding and removing an item cost constant amortised time.
// No address is ever followed. The owner's lock guards it.
#ifndef CORE_ADDRESSINDEX_H
#define CORE_ADDRESSINDEX_H

#include <stdint.h>

#include <unordered_map>
#include <utility>
#include <vector>

namespace IAPP_interface {

template <class Id>
class CAddressIndex {
public:
    // An item's place in its block, kept by the owner for its removal.
    typedef uint32_t Pos;

    CAddressIndex() = default;
    CAddressIndex(const CAddressIndex&) = delete;
    CAddressIndex& operator=(const CAddressIndex&) = delete;

    // Makes room for one item at the address, so that the next Add there
    // cannot fail. May throw std::bad_alloc; what is left over then (an
    // empty block, a larger array) changes nothing that anyone sees.
    void Reserve(uintptr_t address) {
        std::vector<Item>& block = BlockOf(address >> kBlockBits).second;
        if (block.size() == block.capacity()) block.reserve(block.empty() ? 4 : 2 * block.size());
    }

    // After Reserve of the same address: allocates nothing.
    Pos Add(uintptr_t address, Id id) {
        std::vector<Item>& block = BlockOf(address >> kBlockBits).second;
        block.emplace_back(address, id);
        return static_cast<Pos>(block.size() - 1);
    }

    // Takes out the item at its place. The last item of the block moves
    // into the gap: moved(id, pos) tells the owner its new place. Allocates
    // nothing.
    template <class Moved>
    void Remove(uintptr_t address, Pos pos, Moved moved) {
        const uintptr_t key = address >> kBlockBits;
        Block& found = m_pLast && m_pLast->first == key ? *m_pLast : *m_Blocks.find(key);
        std::vector<Item>& block = found.second;
        if (pos + 1 != block.size()) {
            block[pos] = block.back();
            moved(block[pos].id, pos);
        }
        block.pop_back();
        if (block.empty()) {
            m_pLast = nullptr;
            m_Blocks.erase(key);
        }
    }

    // Appends the ids of the items whose address lies in [begin, end).
    void Within(uintptr_t begin, uintptr_t end, std::vector<Id>& out) const {
        if (begin >= end) return;
        const uintptr_t first = begin >> kBlockBits, last = (end - 1) >> kBlockBits;
        auto take = [&](const std::vector<Item>& block) {
            for (const Item& item : block)
                if (item.address >= begin && item.address < end) out.push_back(item.id);
        };
        if (last - first >= m_Blocks.size()) {
            for (const auto& block : m_Blocks)
                if (block.first >= first && block.first <= last) take(block.second);
            return;
        }
        for (uintptr_t key = first;; ++key) {
            auto it = m_Blocks.find(key);
            if (it != m_Blocks.end()) take(it->second);
            if (key == last) break;
        }
    }

    // Takes every item out, keeping the blocks and their room for the next
    // ones. Allocates nothing.
    void Empty() {
        for (auto& block : m_Blocks) block.second.clear();
    }

    void Swap(CAddressIndex& other) {
        m_Blocks.swap(other.m_Blocks);
        std::swap(m_pLast, other.m_pLast);
    }

private:
    enum { kBlockBits = 16 };
    struct Item {
        // Built in place: an item put together on the stack and copied
        // would be read back before its two halves' stores have landed.
        Item(uintptr_t a, Id i) : address(a), id(i) {}
        uintptr_t address;
        Id id;
    };
    typedef std::unordered_map<uintptr_t, std::vector<Item>> Blocks;
    typedef typename Blocks::value_type Block;

    // The block of a key, made when it is missing. The one used last is
    // kept at hand: a registration's Reserve and Add, and the next item of
    // the same library, find it without hashing again. Elements of an
    // unordered_map stay where they are through a rehash.
    Block& BlockOf(uintptr_t key) {
        if (m_pLast && m_pLast->first == key) return *m_pLast;
        m_pLast = &*m_Blocks.try_emplace(key).first;
        return *m_pLast;
    }

    Blocks m_Blocks;
    Block* m_pLast = nullptr;  // in m_Blocks, or null
};

}  // namespace IAPP_interface

#endif  // CORE_ADDRESSINDEX_H
