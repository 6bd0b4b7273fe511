#include "vm/quote_arg.h"

#include <gtest/gtest.h>

TEST(QuoteArg, EscapesOnlyWhatDoubleQuotesLeaveSpecial) {
  struct ROW {
    const char* value;
    const char* quoted;
  } rows[] = {
      {"orvik_slot_3", "\"orvik_slot_3\""},
      {"", "\"\""},
      {"it's a; b && c", "\"it's a; b && c\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"$(touch m) `id` \\", "\"\\$(touch m) \\`id\\` \\\\\""},
      {"two\nlines", "\"two\nlines\""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(quote_arg(row.value), row.quoted);
  }
}
