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

// No thread ever frees this module and then returns into it. Holds are
// given back only on the way out of an export that the host called with no
// call of the module below it on its thread: the export hands n holds to a
// thread of the module's own, which waits until the host's thread has left
// the module's code, gives them back and ends in FreeLibraryAndExitThread,
// so that it never returns into an image that may be gone; the host's
// thread waits for that thread to end without running another instruction
// of the module (Instance_DestroyIAppCore's way out, which the platform
// writes around the core's appcore_DestroyIAppCore). When
// the export has returned, the holds are given back: the module is gone if
// the host had let it go, and the host's own FreeLibrary is the last one
// otherwise.
struct HoldsHandover {
    void* signal;   // set by the host's thread once it has left the module
    void* waitFor;  // ends once the holds are given back
};
// Null when there is nothing to hand over, or no thread could be started:
// the holds then stay, and the module with them, until the process ends.
HoldsHandover* HandOverHolds(int n);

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
