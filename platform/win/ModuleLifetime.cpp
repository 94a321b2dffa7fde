// The core module's own place in the process on Windows: its holds on
// itself, given back where no instruction of it runs after the last one.
#include "platform/ModuleLifetime.h"

#include <windows.h>

#include <atomic>
#include <new>

namespace platform {

namespace {
std::atomic<bool> g_bTerminating{false};
// The thread that gave the last holds back: it has ended by the time its
// export returned, and its handle is closed at the next hand-over. The one
// that unmaps the module leaves its handle behind.
HANDLE g_hLastGiver = nullptr;

HMODULE OwnModule(DWORD flags) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                         reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}

struct Giver {
    HoldsHandover handover;
    HMODULE module;
    int holds;
};

// Runs only once the host's thread has set the signal, from outside the
// module. Its own holds keep the image until the last FreeLibrary, which
// FreeLibraryAndExitThread follows with the thread's end, in kernel32.
DWORD WINAPI GiveHoldsBack(void* arg) {
    Giver* giver = static_cast<Giver*>(arg);
    ::WaitForSingleObject(giver->handover.signal, INFINITE);
    ::CloseHandle(giver->handover.signal);
    const HMODULE module = giver->module;
    int holds = giver->holds;
    delete giver;
    while (--holds > 0) ::FreeLibrary(module);
    ::FreeLibraryAndExitThread(module, 0);
    return 0;
}
}  // namespace

// Without the unchanged-refcount flag the lookup itself adds a reference, which keeps the module
// loaded.
void HoldOwnModule() { OwnModule(0); }

HoldsHandover* HandOverHolds(int n) {
    if (n <= 0) return nullptr;
    if (g_hLastGiver) {
        ::CloseHandle(g_hLastGiver);
        g_hLastGiver = nullptr;
    }
    const HMODULE module = OwnModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    Giver* giver = new (std::nothrow) Giver{{nullptr, nullptr}, module, n};
    if (!giver || !module) {
        delete giver;
        return nullptr;
    }
    giver->handover.signal = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = giver->handover.signal ? ::CreateThread(nullptr, 0, &GiveHoldsBack, giver, 0, nullptr) : nullptr;
    if (!thread) {
        if (giver->handover.signal) ::CloseHandle(giver->handover.signal);
        delete giver;
        return nullptr;
    }
    giver->handover.waitFor = thread;
    g_hLastGiver = thread;
    // The giver frees its record only after the signal, and the export
    // reads it before: it stays valid for the way out.
    return &giver->handover;
}

void ArmExitRecord(ExitRecord&) {}
void DisarmExitRecord(ExitRecord&) {}

void NoteProcessTerminating() { g_bTerminating = true; }
bool ProcessIsTerminating() { return g_bTerminating.load(); }

}  // namespace platform

// Instance_DestroyIAppCore: the core's appcore_DestroyIAppCore does the work
// and hands its holds over; the way out then leaves the module by a jump,
// not a call, into SignalObjectAndWait, which sets the giver going and waits
// for its end, and returns straight to the host. Written here, outside the
// compiler's reach, so that no instruction of the module runs on the host's
// thread once the signal is set.
extern "C" platform::HoldsHandover* appcore_DestroyIAppCore(uintptr_t from);

#if defined(_WIN64)
asm(R"(
    .text
    .globl Instance_DestroyIAppCore
    .def Instance_DestroyIAppCore; .scl 2; .type 32; .endef
    .seh_proc Instance_DestroyIAppCore
Instance_DestroyIAppCore:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq 40(%rsp), %rcx
    call appcore_DestroyIAppCore
    addq $40, %rsp
    testq %rax, %rax
    jz 1f
    movq 8(%rax), %rdx
    movq (%rax), %rcx
    movl $0xFFFFFFFF, %r8d
    xorl %r9d, %r9d
    jmp *__imp_SignalObjectAndWait(%rip)
1:
    ret
    .seh_endproc
    .section .drectve
    .ascii " -export:\"Instance_DestroyIAppCore\""
    .text
)");
#else
// cdecl: the caller takes its stack back after the return, so the
// arguments of the stdcall SignalObjectAndWait go where the return address
// was, and the return address below them.
asm(R"(
    .text
    .globl _Instance_DestroyIAppCore
    .def _Instance_DestroyIAppCore; .scl 2; .type 32; .endef
_Instance_DestroyIAppCore:
    .cfi_startproc
    movl (%esp), %eax
    pushl %eax
    .cfi_adjust_cfa_offset 4
    call _appcore_DestroyIAppCore
    addl $4, %esp
    .cfi_adjust_cfa_offset -4
    testl %eax, %eax
    jz 1f
    popl %ecx
    pushl $0
    pushl $0xFFFFFFFF
    pushl 4(%eax)
    pushl (%eax)
    pushl %ecx
    jmp *__imp__SignalObjectAndWait@16
1:
    ret
    .cfi_endproc
    .section .drectve
    .ascii " -export:\"Instance_DestroyIAppCore\""
    .text
)");
#endif
