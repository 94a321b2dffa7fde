// Windows backend: only Win32 code belongs here.
#include "../ModuleLifetime.h"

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

void HoldOwnModule() { OwnModule(0); }

void ReleaseOwnModuleNow() {
    if (HMODULE module = OwnModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ::FreeLibrary(module);
}

void RunBeforeEarlierExitHandlers(void (*)(void*), void*) {}

void NoteProcessTerminating() { g_bTerminating = true; }
bool ProcessIsTerminating() { return g_bTerminating.load(); }

}  // namespace platform
