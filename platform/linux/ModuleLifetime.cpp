#include "platform/ModuleLifetime.h"

extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
extern "C" void __cxa_finalize(void* dso);

namespace platform {

void HoldOwnModule() {}
HoldsHandover* HandOverHolds(int) { return nullptr; }

namespace {
void RunExitRecord(void* data) {
    ExitRecord& record = *static_cast<ExitRecord*>(data);
    if (record.armed.exchange(false)) record.fn(record.arg);
}
}  // namespace

// glibc runs exit handlers last registered first, whatever module they
// belong to. Each record is registered under its own address as the handle,
// so that __cxa_finalize on that handle at the disarming runs (as a no-op)
// and frees exactly this one: registrations under the module's handle would
// pile up until the module itself is unloaded.
void ArmExitRecord(ExitRecord& record) {
    record.armed.store(true);
    if (__cxa_atexit(&RunExitRecord, &record, &record) != 0) record.armed.store(false);
}

void DisarmExitRecord(ExitRecord& record) {
    record.armed.store(false);
    __cxa_finalize(&record);
}

void NoteProcessTerminating() {}
bool ProcessIsTerminating() { return false; }

}  // namespace platform
