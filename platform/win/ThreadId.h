// Windows backend: only Win32 code belongs here. Included by platform/Thread.h.
#ifndef PLATFORM_WIN_THREADID_H
#define PLATFORM_WIN_THREADID_H

namespace platform {

// GetCurrentThreadId, in Thread.cpp: no <windows.h> in a header.
ThreadId CurrentThreadId();

}  // namespace platform

#endif  // PLATFORM_WIN_THREADID_H
