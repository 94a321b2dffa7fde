/// The calling thread's message loop, for hosts and tests.
/// @file
#ifndef APPCORE_HOST_MESSAGELOOP_H
#define APPCORE_HOST_MESSAGELOOP_H

#include <stdint.h>

#include <string>

#include "IAppTypes.h"

namespace appcore {
namespace host {

/// Dispatches every message that is ready now; returns how many.
int PumpPending();
/// Retrieves and dispatches messages for about ms milliseconds.
void PumpFor(uint32_t ms);
/// Waits up to waitMs for one message and dispatches it; false when none came.
bool PumpOne(uint32_t waitMs);

/// Empty when the calling thread owns a window of the class (the core's
/// hidden window, which alone delivers posted events, exists only if the
/// thread that loaded the core could make it). Otherwise why there is none
/// and what to do about it, in words for a message.
std::string WhyNoWindowOfClass(const IAPP_interface::WChar* className);

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_MESSAGELOOP_H
