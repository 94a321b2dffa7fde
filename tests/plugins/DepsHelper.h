// A library of a plug-in's own, shipped beside it: the plug-in imports it,
// so the plug-in loads only where the system finds it.
#ifndef TESTS_PLUGINS_DEPSHELPER_H
#define TESTS_PLUGINS_DEPSHELPER_H

#include <stdint.h>

#if defined(_WIN32) && defined(DEPS_HELPER_BUILDING)
#define DEPS_HELPER_API extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define DEPS_HELPER_API extern "C" __declspec(dllimport)
#else
#define DEPS_HELPER_API extern "C" __attribute__((visibility("default")))
#endif

// 7 * value + 1: a result that only this library's code gives.
DEPS_HELPER_API int32_t DepsHelper_Scale(int32_t value);

#endif  // TESTS_PLUGINS_DEPSHELPER_H
