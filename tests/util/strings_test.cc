/*
 * Pins down trimming at both ends of a string, in place, and the bounded copy and append. Both
 * bounded calls return the length they would have needed, so a result not below the buffer size
 * means the text was cut.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(TRIM_SPACES_TEST, StripsAsciiWhitespaceOnly) {
  struct ROW {
    const char* in;
    const char* out;
  };
  const ROW rows[] = {
      {"  abc \t\r\n", "abc"},
      {"\v\fa b\f", "a b"},
      {"", ""},
      {" \n\t ", ""},
      // Bytes of 128 and over are never whitespace and stop the trimming.
      {"\xa0 x \xa0", "\xa0 x \xa0"},
      {" \xc3\xa9 ", "\xc3\xa9"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.in);
    char buffer[64];
    strcpy(buffer, row.in);
    trim_spaces(buffer);
    EXPECT_STREQ(buffer, row.out);
    std::string text = row.in;
    trim_spaces(text);
    EXPECT_EQ(text, row.out);
  }
}

TEST(COPY_BOUNDED_TEST, CutsAndAlwaysTerminates) {
  char buffer[4];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(copy_bounded(buffer, "abcdef", sizeof(buffer)), 6u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(copy_bounded(buffer, "ab", sizeof(buffer)), 2u);
  EXPECT_STREQ(buffer, "ab");
  char untouched = 'q';
  // With size 0 there is no room even for the NUL, so nothing is written, yet the full length 3 is
  // reported.
  EXPECT_EQ(copy_bounded(&untouched, "abc", 0), 3u);
  EXPECT_EQ(untouched, 'q');
}

TEST(APPEND_BOUNDED_TEST, ReportsTheLengthItTriedToMake) {
  char buffer[8] = "hello";
  // 5 + 10 characters give 15, but only 7 fit beside the NUL.
  EXPECT_EQ(append_bounded(buffer, "0123456789", sizeof(buffer)), 15u);
  EXPECT_STREQ(buffer, "hello01");
  char roomy[16] = "ab";
  EXPECT_EQ(append_bounded(roomy, "cd", sizeof(roomy)), 4u);
  EXPECT_STREQ(roomy, "abcd");
}
