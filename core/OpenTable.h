// COpenTable: a hash table of small records in one array, open addressing
// with linear probing; CPointerMap: one keyed by object address.
//
// A look-up is one probe of the array most of the time, and no record has a
// node of its own. The table is at most half full. An erase moves the records
// after it in its run back where their home allows, so no mark of a removal
// is left for look-ups to step over. The owner's lock guards it; Find is
// const and reads nothing but the array, so that readers the owner lets in
// together may look up at the same time.
#ifndef CORE_OPENTABLE_H
#define CORE_OPENTABLE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

namespace IAPP_interface {

// Traits give, for a record: Empty(r), whether the place is free; Hash(r),
// its hash, well mixed in the low bits (a record's home is its low bits);
// Clear(r), making the place free. A default-constructed record is empty.
template <class Record, class Traits, template <class> class Alloc = std::allocator>
class COpenTable {
public:
    size_t Size() const { return m_nCount; }
    size_t Capacity() const { return m_Slots.size(); }

    // Room for n records without growing. May throw std::bad_alloc, the
    // table unchanged.
    void Reserve(size_t n) {
        if (n > m_Slots.size() / 2) Rehash(n);
    }

    // The record with this hash that match(record) accepts, or null. Valid
    // until the next Insert or Erase.
    template <class Match>
    const Record* Find(size_t hash, Match match) const {
        if (m_nCount == 0) return nullptr;
        const size_t mask = m_Slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Record& r = m_Slots[i];
            if (Traits::Empty(r)) return nullptr;
            if (match(r)) return &r;
        }
    }
    template <class Match>
    Record* Find(size_t hash, Match match) {
        return const_cast<Record*>(static_cast<const COpenTable*>(this)->Find(hash, match));
    }

    // The new record and true, or the one match accepts and false. May
    // throw std::bad_alloc, the table unchanged.
    template <class Match>
    std::pair<Record*, bool> Insert(const Record& record, Match match) {
        Reserve(m_nCount + 1);
        const size_t mask = m_Slots.size() - 1;
        size_t i = Traits::Hash(record) & mask;
        for (; !Traits::Empty(m_Slots[i]); i = (i + 1) & mask)
            if (match(m_Slots[i])) return {&m_Slots[i], false};
        m_Slots[i] = record;
        ++m_nCount;
        return {&m_Slots[i], true};
    }

    // Takes out the record with this hash that match accepts; false when
    // there is none. Allocates nothing.
    template <class Match>
    bool Erase(size_t hash, Match match) {
        if (m_nCount == 0) return false;
        const size_t mask = m_Slots.size() - 1;
        size_t hole = hash & mask;
        for (; !match(m_Slots[hole]); hole = (hole + 1) & mask)
            if (Traits::Empty(m_Slots[hole])) return false;
        for (size_t j = (hole + 1) & mask; !Traits::Empty(m_Slots[j]); j = (j + 1) & mask) {
            // A record may fill the hole when the hole lies between its
            // home and its place, going round the end of the array.
            if (((j - Traits::Hash(m_Slots[j])) & mask) >= ((j - hole) & mask)) {
                m_Slots[hole] = m_Slots[j];
                hole = j;
            }
        }
        Traits::Clear(m_Slots[hole]);
        --m_nCount;
        return true;
    }

    // Lets the array go.
    void Clear() {
        Slots().swap(m_Slots);
        m_nCount = 0;
    }
    // Takes every record out. The array stays for the next ones while it is
    // an eighth full or more: letting a large one go and faulting it in
    // again costs more than clearing it.
    void Empty() {
        if (8 * m_nCount < m_Slots.size()) {
            Clear();
            return;
        }
        for (Record& r : m_Slots) Traits::Clear(r);
        m_nCount = 0;
    }

    void Swap(COpenTable& other) noexcept {
        m_Slots.swap(other.m_Slots);
        std::swap(m_nCount, other.m_nCount);
    }

    template <class Visit>
    void ForEach(Visit visit) const {
        for (const Record& r : m_Slots)
            if (!Traits::Empty(r)) visit(r);
    }

    // What the array takes, for those who count memory.
    size_t Bytes() const { return m_Slots.capacity() * sizeof(Record); }

private:
    // At least twice the records, a power of two of places, 16 at least.
    void Rehash(size_t records) {
        size_t size = 16;
        while (size / 2 < records) size *= 2;
        Slots old(size);
        old.swap(m_Slots);
        const size_t mask = size - 1;
        for (const Record& r : old) {
            if (Traits::Empty(r)) continue;
            size_t i = Traits::Hash(r) & mask;
            while (!Traits::Empty(m_Slots[i])) i = (i + 1) & mask;
            m_Slots[i] = r;
        }
    }

    typedef std::vector<Record, Alloc<Record>> Slots;
    Slots m_Slots;  // a power of two of them, or none
    size_t m_nCount = 0;
};

// Objects by address, each with a Value (one of no size makes it a set).
template <class Key, class Value, template <class> class Alloc = std::allocator>
class CPointerMap {
    // The value first, so that one of no size takes no room.
    struct Record : Value {
        Key* key = nullptr;
    };
    struct Traits {
        static bool Empty(const Record& r) { return !r.key; }
        static size_t Hash(const Record& r) { return HashOf(r.key); }
        static void Clear(Record& r) { r.key = nullptr; }
    };
    // Fibonacci hashing of the address without its alignment bits.
    static size_t HashOf(const Key* key) {
        const uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 3) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32);
    }
    struct Is {
        const Key* key;
        bool operator()(const Record& r) const { return r.key == key; }
    };

public:
    size_t Size() const { return m_Table.Size(); }
    void Reserve(size_t n) { m_Table.Reserve(n); }

    // The member's value, or null. Valid until the next Insert or Erase.
    Value* Find(Key* key) {
        Record* r = m_Table.Find(HashOf(key), Is{key});
        return r ? static_cast<Value*>(r) : nullptr;
    }

    // The value and true when the key is new, the value that was there and
    // false otherwise. May throw std::bad_alloc, the table unchanged.
    std::pair<Value*, bool> Insert(Key* key, const Value& value) {
        Record record;
        static_cast<Value&>(record) = value;
        record.key = key;
        const std::pair<Record*, bool> in = m_Table.Insert(record, Is{key});
        return {static_cast<Value*>(in.first), in.second};
    }

    // Allocates nothing; a key that is not a member changes nothing.
    void Erase(Key* key) { m_Table.Erase(HashOf(key), Is{key}); }

    void Clear() { m_Table.Clear(); }
    void Empty() { m_Table.Empty(); }
    void Swap(CPointerMap& other) noexcept { m_Table.Swap(other.m_Table); }

    template <class Visit>
    void ForEach(Visit visit) const {
        m_Table.ForEach([&](const Record& r) { visit(r.key, static_cast<const Value&>(r)); });
    }

private:
    COpenTable<Record, Traits, Alloc> m_Table;
};

}  // namespace IAPP_interface

#endif  // CORE_OPENTABLE_H
