// A library shipped beside the host, not beside the plug-in that imports it:
// the plug-in loads only where the system's search keeps the host's folder.
#ifndef TESTS_PLUGINS_HOSTHELPER_H
#define TESTS_PLUGINS_HOSTHELPER_H

#include <stdint.h>

#if defined(_WIN32) && defined(HOST_HELPER_BUILDING)
#define HOST_HELPER_API extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define HOST_HELPER_API extern "C" __declspec(dllimport)
#else
#define HOST_HELPER_API extern "C" __attribute__((visibility("default")))
#endif

// 100: a result that only this library's code gives.
HOST_HELPER_API int32_t HostHelper_Offset(void);

#endif  // TESTS_PLUGINS_HOSTHELPER_H
