// A library of the outside plug-in's own, shipped beside it: the plug-in adds
// through it, so that the plug-in loads only where its library is found.
#ifndef OUTSIDE_COUNTER_TOTAL_H
#define OUTSIDE_COUNTER_TOTAL_H

#include <stdint.h>

#if defined(_WIN32) && defined(OUTSIDE_BUILDING_TOTAL)
#define OUTSIDE_TOTAL_API __declspec(dllexport)
#elif defined(_WIN32)
#define OUTSIDE_TOTAL_API __declspec(dllimport)
#else
#define OUTSIDE_TOTAL_API __attribute__((visibility("default")))
#endif

// total + n; throws std::overflow_error where the sum leaves int32_t, an
// exception that crosses into the plug-in.
OUTSIDE_TOTAL_API int32_t CounterTotalAdd(int32_t total, int32_t n);

#endif  // OUTSIDE_COUNTER_TOTAL_H
