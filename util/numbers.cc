#include "util/numbers.h"

#include <cmath>

bool is_countable(double value) {
  // Written so that NaN, which fails every comparison, is refused.
  return value >= 0 && value <= kLargestCountable;
}

int32_t to_int32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= INT32_MIN) return INT32_MIN;
  if (value >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}
