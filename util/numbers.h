// Numbers that arrive as text from outside (state files, the client's init
// data): the range checks and the conversions to integers that stay
// defined for every double, NaN and infinities included.
#ifndef KELDRUN_UTIL_NUMBERS_H_
#define KELDRUN_UTIL_NUMBERS_H_

#include <cstdint>

// The largest time in seconds (about 68 years) or count the program takes
// from a file: every such number converts to int32 and still moves when 1
// is added.
constexpr double kLargestCountable = 2147483647.0;

// True when `value` is a time or a count the program can work with:
// finite, not negative and at most kLargestCountable.
bool is_countable(double value);

// `value` truncated toward zero and held to the int32 range; NaN gives 0.
int32_t to_int32(double value);

#endif  // KELDRUN_UTIL_NUMBERS_H_
