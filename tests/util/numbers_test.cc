/*
 * Pins down how is_countable and to_int32 treat doubles at and past the edges of int32_t, where a
 * plain cast would be undefined.
 */
#include "util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(NUMBERS_TEST, CountableIsFiniteNotNegativeAndWithinInt32) {
  // A double holds 2147483647 and 2147483648 exactly, so these two rows mark the upper limit to
  // the unit.
  struct ROW {
    double value;
    bool countable;
  } rows[] = {
      {0, true},           {0.5, true},    {3600, true},   {2147483647, true},
      {2147483648, false}, {1e308, false}, {-1e-9, false}, {-1e12, false},
      {kInf, false},       {-kInf, false}, {kNan, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(is_countable(row.value), row.countable);
  }
}

TEST(NUMBERS_TEST, ToInt32IsDefinedForEveryDouble) {
  // Fractions are cut toward zero (-2.9 gives -2), values past either end clamp to that end, and
  // NaN, which has no order, gives 0.
  struct ROW {
    double value;
    int32_t result;
  } rows[] = {
      {0, 0},
      {2.9, 2},
      {-2.9, -2},
      {2147483646.5, 2147483646},
      {2147483647, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {1e308, INT32_MAX},
      {kInf, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {-1e308, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNan, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(to_int32(row.value), row.result);
  }
}
