// Identity of the calling thread, and values of its own per thread.
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <stdint.h>

namespace platform {

typedef uintptr_t ThreadId;

#if defined(_WIN32)
namespace detail {
// The thread's TEB, read from its NT_TIB's Self field as NtCurrentTeb does:
// no call into the system, and no <windows.h> in a header.
inline uintptr_t CurrentTeb() {
    uintptr_t teb;
#if defined(__x86_64__)
    __asm__("movq %%gs:0x30, %0" : "=r"(teb));
#elif defined(__i386__)
    __asm__("movl %%fs:0x18, %0" : "=r"(teb));
#else
#error "the TEB of this processor is not known here"
#endif
    return teb;
}
// Where the TEB keeps the values of the first 64 TLS indexes: its TlsSlots,
// as winternl.h lays it out (win/Thread.cpp checks it against that).
enum : uintptr_t { kTebTlsSlots = sizeof(void*) == 8 ? 0x1480 : 0xE10, kTebSlotCount = 64 };
}  // namespace detail
#else
namespace detail {
// The first few thread slots of a module live in its own static TLS, which
// the initial-exec model reads at a fixed offset from the thread pointer:
// no call, no look-up. glibc keeps a small reserve of static TLS for the
// libraries that are dlopen'd, shared by every such library of the process,
// and one that finds it spent does not load: the module takes two 16-byte
// cells of it (the core uses two slots: one for its calls out, one for the
// registry's readers). A cell belongs to a slot only while its owner matches that
// slot's, which no other slot's ever does, so a value left behind by a slot
// that went reads as 0 to the next one.
struct SlotCell {
    uintptr_t owner;
    uintptr_t value;
};
enum { kSlotCells = 2 };
extern __thread SlotCell t_SlotCells[kSlotCells]
    __attribute__((tls_model("initial-exec"), visibility("hidden")));
}  // namespace detail
#endif

// Never 0, distinct for every live thread. Every lock and every delivery
// asks for it, so it is one read, inline: the thread pointer on Linux (what
// pthread_self returns, without the call), the TEB's address on Windows.
#if defined(_WIN32)
inline ThreadId CurrentThreadId() { return detail::CurrentTeb(); }
#else
inline ThreadId CurrentThreadId() { return reinterpret_cast<ThreadId>(__builtin_thread_pointer()); }
#endif

// One pointer-sized value per thread, 0 until set; owned by whoever needs
// it, released with it. Get and Set allocate nothing and are inline: on
// Linux a read or two writes of a TLS cell, a pthread key only once the
// cells are all taken; on Windows the TEB's own cell of a TLS index below
// 64, as TlsGetValue and TlsSetValue read and write it, and those calls
// above that (mingw's thread_local is emulated, and slower than either).
class ThreadSlot {
public:
    ThreadSlot();
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

#if defined(_WIN32)
    uintptr_t Get() const {
        if (m_Key >= detail::kTebSlotCount) return GetKey();
        return reinterpret_cast<const uintptr_t*>(detail::CurrentTeb() + detail::kTebTlsSlots)[m_Key];
    }
    void Set(uintptr_t value) {
        if (m_Key >= detail::kTebSlotCount) return SetKey(value);
        reinterpret_cast<uintptr_t*>(detail::CurrentTeb() + detail::kTebTlsSlots)[m_Key] = value;
    }
#else
    uintptr_t Get() const {
        if (m_nCell < 0) return GetKey();
        const detail::SlotCell& cell = detail::t_SlotCells[m_nCell];
        return cell.owner == m_Owner ? cell.value : 0;
    }
    void Set(uintptr_t value) {
        if (m_nCell < 0) return SetKey(value);
        detail::SlotCell& cell = detail::t_SlotCells[m_nCell];
        cell.owner = m_Owner;
        cell.value = value;
    }
#endif

private:
    uintptr_t GetKey() const;
    void SetKey(uintptr_t value);
#if !defined(_WIN32)
    int m_nCell;         // its cell, or -1 for the key
    uintptr_t m_Owner;   // never 0, never the same for two slots
#endif
    uintptr_t m_Key;
    bool m_bValid;
};

}  // namespace platform

#endif  // PLATFORM_THREAD_H
