/*
 * Checks XML escaping in both directions on the same table of rows, then that the reader leaves
 * unknown or unfinished entities alone.
 */
#include "tools/simshared/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using simshared::xml_escape;
using simshared::xml_unescape;

TEST(SIM_XML_TEXT, EscapesTheFiveSpecialCharactersAndReadsThemBack) {
  const struct {
    std::string text, escaped;
  } rows[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a<b>&'\"c", "a&lt;b&gt;&amp;&apos;&quot;c"},
      // An entity in the text is text: its ampersand is escaped again.
      {"&amp;", "&amp;amp;"},
      {"&&", "&amp;&amp;"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  // The row with a NUL inside shows that the length comes from the string and not from a
  // terminator.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.escaped);
    EXPECT_EQ(xml_escape(row.text), row.escaped);
    EXPECT_EQ(xml_unescape(row.escaped), row.text);
  }
}

TEST(SIM_XML_TEXT, KeepsWhatIsNoKnownEntity) {
  for (const char* text : {"&", "&amp", "&nbsp;", "&#38;", "a & b", "&;"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(xml_unescape(text), text);
  }
  // The middle "&gt" has no semicolon and stays, while its neighbours are decoded.
  EXPECT_EQ(xml_unescape("&lt;&gt&gt;"), "<&gt>");
}

}  // namespace
