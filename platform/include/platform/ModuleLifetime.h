// The core module's own place in the process: how long it stays loaded and
// what runs when the process exits without unloading it.
#ifndef PLATFORM_MODULELIFETIME_H
#define PLATFORM_MODULELIFETIME_H

#include <stdint.h>

#include <atomic>

namespace platform {

// Keeps the module that contains this code loaded, one reference a call.
// On Windows the module's unload runs under the loader lock, where a
// Dll_Shutdown that joins a thread never returns; while plug-ins are loaded
// the core therefore holds itself, and a bare FreeLibrary of the host only
// drops the host's reference. Elsewhere nothing: an unload runs where
// joining threads is safe.
void HoldOwnModule();
// Drops one such reference at once: only where another reference surely
// remains, as in a call of the host's, which holds the module while it
// calls. Dropping the last one anywhere else could unmap the code of a
// thread that is still on its way out of the module.
void ReleaseOwnModuleNow();

// The address range of the core's own image; false where it is not known.
bool OwnImageRange(uintptr_t* begin, uintptr_t* end);

// One function to run at process exit ahead of every exit handler
// registered before it was armed, and so ahead of the static destructors
// of every library built until then. Disarming lets it go without running
// it; a record armed and disarmed leaves nothing behind in the process, so
// that loading and unloading plug-ins without end costs nothing at exit.
// Nothing on Windows, whose process exit runs no such handlers before it
// detaches the libraries. The record must stay where it is while armed.
struct ExitRecord {
    void (*fn)(void* arg) = nullptr;
    void* arg = nullptr;
    std::atomic<bool> armed{false};
};
void ArmExitRecord(ExitRecord& record);
void DisarmExitRecord(ExitRecord& record);

// Set by the module's entry point when the process is terminating: the
// other threads are gone, the plug-ins detached, and nothing foreign may be
// called any more. Never set elsewhere.
void NoteProcessTerminating();
bool ProcessIsTerminating();

}  // namespace platform

#endif  // PLATFORM_MODULELIFETIME_H
