// Windows backend: only Win32 code belongs here.
#include "../Thread.h"

#include <windows.h>

namespace platform {

// Thread ids are never 0 on Windows.
ThreadId CurrentThreadId() { return static_cast<ThreadId>(::GetCurrentThreadId()); }

}  // namespace platform
