// The outside plug-in's own library, which it adds through.
#include "CounterTotal.h"

#include <stdexcept>

int32_t CounterTotalAdd(int32_t total, int32_t n) {
    const int64_t sum = static_cast<int64_t>(total) + n;
    if (sum > INT32_MAX || sum < INT32_MIN) throw std::overflow_error("the total leaves int32_t");
    return static_cast<int32_t>(sum);
}
