/*
 * Finds the module holding this code from the address of one of its own functions, to pin it,
 * unpin it or report its image range, and keeps a process-wide termination flag.
 */
#include "platform/ModuleLifetime.h"

#include "platform/DynamicLibrary.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_bTerminating{false};

HMODULE OwnModule(DWORD flags) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                         reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}
}  // namespace

// Without the unchanged-refcount flag the lookup itself adds a reference, which keeps the module
// loaded.
void HoldOwnModule() { OwnModule(0); }

void ReleaseOwnModuleNow() {
    // This lookup adds no reference, so FreeLibrary drops one taken earlier.
    if (HMODULE module = OwnModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ::FreeLibrary(module);
}

bool OwnImageRange(uintptr_t* begin, uintptr_t* end) {
    HMODULE module = OwnModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    return module && LibraryImageRange(reinterpret_cast<LibraryHandle>(module), begin, end);
}

void ArmExitRecord(ExitRecord&) {}
void DisarmExitRecord(ExitRecord&) {}

void NoteProcessTerminating() { g_bTerminating = true; }
bool ProcessIsTerminating() { return g_bTerminating.load(); }

}  // namespace platform
