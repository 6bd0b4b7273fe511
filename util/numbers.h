// Numbers that arrive as text from outside (state files, the client's init
// data): the range checks and the conversions to integers that stay
// defined for every double, NaN and infinities included.
#ifndef KELDRUN_UTIL_NUMBERS_H_
#define KELDRUN_UTIL_NUMBERS_H_

#include <cstdint>

// The longest time in seconds the program accepts from a file (about 68
// years): every such time converts to int32 and still moves when a second
// is added.
constexpr double kLongestTime = 2147483647.0;

// True when `value` is a time the program can count with: finite, not
// negative and at most kLongestTime.
bool is_valid_time(double value);

// `value` truncated toward zero and held to the int32 range; NaN gives 0.
int32_t to_int32(double value);

#endif  // KELDRUN_UTIL_NUMBERS_H_
