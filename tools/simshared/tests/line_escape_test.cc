/*
 * Checks that escaping leaves a field free of raw tabs and newlines, that unescaping gives the
 * exact text back, and how the reader treats a backslash that starts no known escape.
 */
#include "tools/simshared/line_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using simshared::escape_field;
using simshared::unescape_field;

TEST(SIM_LINE_ESCAPE, KeepsATextOnOneLineAndReadsItBack) {
  const struct {
    std::string text, escaped;
  } rows[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\tb\nc", "a\\tb\\nc"},
      {"back\\slash", "back\\\\slash"},
      // An escape in the text is text: its backslash is doubled.
      {"\\n", "\\\\n"},
      {"\r\n", "\r\\n"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  // A carriage return is not escaped: "\r\n" keeps its first character raw and only the newline
  // becomes two.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.escaped);
    EXPECT_EQ(escape_field(row.text), row.escaped);
    EXPECT_EQ(unescape_field(row.escaped), row.text);
    EXPECT_EQ(escape_field(row.text).find_first_of("\t\n"), std::string::npos);
  }
}

TEST(SIM_LINE_ESCAPE, ReadsAStrayBackslashAsWhatFollowsIt) {
  EXPECT_EQ(unescape_field("\\x"), "x");
  EXPECT_EQ(unescape_field("end\\"), "end\\");
  // Read from the left, two backslashes give one, then backslash and t give a tab.
  EXPECT_EQ(unescape_field("\\\\\\t"), "\\\t");
}

}  // namespace
