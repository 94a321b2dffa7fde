// The one interface of the outside plug-in.
#ifndef OUTSIDE_COUNTER_H
#define OUTSIDE_COUNTER_H

#include <stdint.h>

#define OUTSIDE_NAME_COUNTER IAPP_TEXT("outside_counter")
enum { OUTSIDE_EVENT_COUNTED = 0x4f540001 };  // fired by Add: param1 the new total

struct ICounter {
    virtual int32_t Add(int32_t n) = 0;
};

#endif  // OUTSIDE_COUNTER_H
