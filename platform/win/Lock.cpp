// Windows backend of the lock: waits with WaitOnAddress (synchronization.lib).
#include "platform/Lock.h"

#include <windows.h>

namespace platform {

void Mutex::WaitWhile(int value) { ::WaitOnAddress(&m_State, &value, sizeof value, INFINITE); }

void Mutex::WakeOne() { ::WakeByAddressSingle(&m_State); }

}  // namespace platform
