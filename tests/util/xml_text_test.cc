/*
 * Table-driven checks of the helpers that work on raw XML text: entity decoding and encoding,
 * lookup of a tag's value, flag or attribute, and capture of a whole element from a file. Most
 * tests run rows through one helper and compare the result, with buffers prefilled with '#' where
 * a size limit matters, so that a write past the limit shows. The capture tests read from an
 * in-memory file, one of them together with an XML_READER on the same handle.
 */
#include "util/xml_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/error_numbers.h"
#include "util/xml_reader.h"

namespace {

// Decoding happens in place in the caller's buffer. A numeric entity keeps only its low byte, so
// 321 becomes 321 - 256 = 65, 'A'. Without a ';' anywhere after the digits, decoding resumes right
// behind them. Names other than the five in the first row, hexadecimal forms and bare '&' pass
// through as they are.
TEST(XML_TEXT_TEST, DecodeEntities) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"&lt;a&gt; &quot;b&quot; &apos;c&apos; &amp;", "<a> \"b\" 'c' &"},
      {"&amp;lt;", "&lt;"},  // one pass, no double decoding
      {"&#65;&#66;x", "ABx"},
      {"&#321;", "A"},                  // low 8 bits of 321
      {"&#65 and on; tail", "A tail"},  // resumes after the next ';'
      {"&#65 no semicolon", "A no semicolon"},
      {"&#x41; &#; &# &nbsp; & &lt", "&#x41; &#; &# &nbsp; & &lt"},
      {"&#233;", "\xe9"},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buffer[64];
    strcpy(buffer, c.in);
    decode_entities(buffer);
    EXPECT_EQ(buffer, c.out);
  }
}

// With size 16 the encoder stops once more than 8 bytes are out: 'a' stops at 9, "&lt;" goes 4, 8,
// 12 and stops after three, and "&#255;" goes 6, 12 and stops after two. "\n" at size 5 yields
// nothing because "&#10;" plus the terminator needs 6 bytes.
TEST(XML_TEXT_TEST, EncodeEntitiesStopsNearTheEndOfItsBuffer) {
  struct {
    std::string in;
    int size;
    std::string out;
  } cases[] = {
      {"a<b>c&d \"q\" 'a'", 64, "a&lt;b>c&amp;d \"q\" 'a'"},
      {"\t\n\r", 64, "&#9;&#10;&#13;"},
      {"\x01x\x1f\x7f", 64, "x\x7f"},
      {"\xe9\xff", 64, "&#233;&#255;"},
      // Stops once the output passes size - 8.
      {std::string(40, 'a'), 16, std::string(9, 'a')},
      {"<<<<<", 16, "&lt;&lt;&lt;"},
      {"\xff\xff\xff", 16, "&#255;&#255;"},
      // Too small for the rule's spare room: only whole pieces that fit.
      {"ab", 8, "a"},
      {"\n", 5, ""},
      {"ab", 1, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in + " size " + std::to_string(c.size));
    char buffer[80];
    memset(buffer, '#', sizeof(buffer));
    encode_entities(c.in.c_str(), buffer, c.size);
    EXPECT_EQ(buffer, c.out);
    // The eight bytes past the stated size must still hold the fill. The array has 80 bytes, so
    // this stays in bounds for the largest size, 64.
    EXPECT_EQ(std::string(buffer + c.size, 8), std::string(8, '#'));
  }
}

// A tag given without its '>' also matches a start tag with attributes; the value then begins
// after that tag's '>'. The value is trimmed and decoded, and a long one is cut yet still reported
// as found: size 4 leaves "abc" and the terminator.
TEST(XML_TEXT_TEST, FindTextValue) {
  struct {
    const char* text;
    const char* tag;
    int size;
    bool ok;
    std::string out;
  } cases[] = {
      {"<soft_link> /slot/../x &amp; y </soft_link>", "<soft_link>", 64, true,
       "/slot/../x & y"},
      {"<a x=\"1\">v</a>", "<a", 64, true, "v"},
      {"<a>&lt;b&gt;</a>", "<a>", 64, true, "<b>"},
      {"<a>abcdef</a>", "<a>", 4, true, "abc"},
      {"<a></a>", "<a>", 64, true, ""},
      {"<b>v</b>", "<a>", 64, false, ""},
      {"<a>no end", "<a>", 64, false, ""},
      {"<a x=\"1\"", "<a", 64, false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[80];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(find_text_value(c.text, c.tag, out, c.size), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(out[c.size], '#');
  }
}

// The string form keeps at most 1023 characters of the 2000 and still returns true. A missing tag
// leaves the target string unchanged.
TEST(XML_TEXT_TEST, FindTextValueStringFormGoesThroughAKilobyte) {
  std::string out = "old";
  std::string text = "<a>" + std::string(2000, 'v') + "</a>";
  EXPECT_TRUE(find_text_value(text.c_str(), "<a>", out));
  EXPECT_EQ(out, std::string(1023, 'v'));
  out = "old";
  EXPECT_FALSE(find_text_value("<b>x</b>", "<a>", out));
  EXPECT_EQ(out, "old");
}

TEST(XML_TEXT_TEST, FindFlagValue) {
  struct {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {
      {"<msg><f/></msg>", true, true},
      {"<f />", true, true},
      {"<f>1</f>", true, true},
      {"<f> 0x10</f>", true, true},
      {"<f>0</f>", true, false},
      {"<f>99999999999999999999</f>", false, false},
      {"<g>1</g>", false, false},
      {"<ff>1</ff>", false, false},  // the name occurs, its tags do not
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from the opposite of the expected value proves that a successful call really wrote
    // its result.
    bool value = !c.value;
    EXPECT_EQ(find_flag_value(c.text, "f", value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// There is no result to test, so a missing or malformed attribute shows only as an empty string.
// Size 3 cuts "/x/y" to "/x" and the terminator.
TEST(XML_TEXT_TEST, FindAttribute) {
  struct {
    const char* attributes;
    const char* name;
    int size;
    std::string out;
  } cases[] = {
      {"name=\"abc\" dir=\"/x/y\"", "dir", 64, "/x/y"},
      {"name=\"abc\" dir=\"/x/y\"", "name", 64, "abc"},
      {"dir=\"/x/y\"", "dir", 3, "/x"},
      {"dir='x'", "dir", 64, ""},  // single quotes are not recognised
      {"dir=\"open", "dir", 64, ""},
      {"name=\"abc\"", "dir", 64, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    char out[80];
    memset(out, '#', sizeof(out));
    find_attribute(c.attributes, c.name, out, c.size);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(out[c.size], '#');
  }
}

// The reader and capture_element share one file position.
TEST(XML_TEXT_TEST, CaptureElementKeepsTheBodyAfterTheStartTag) {
  std::string doc = "<job>\n<inner>\n  <a>1</a>\n" + std::string(600, 'z') +
                    "\n  </inner>\n<b/>\n</job>\n";
  // The stream reads directly from doc's storage, so doc must outlive f and must not be resized
  // while f is open.
  FILE* f = fmemopen(&doc[0], doc.size(), "r");
  ASSERT_NE(f, nullptr);
  TEXT_STREAM stream;
  stream.attach_file(f);
  XML_READER xml;
  xml.attach(&stream);
  ASSERT_TRUE(xml.open_root("job"));
  ASSERT_FALSE(xml.read_token());
  ASSERT_TRUE(xml.token_is("inner"));
  char* body = nullptr;
  // The reader has just consumed "<inner>", so capture_element continues right behind that tag. It
  // writes its own start and end tag lines, which is why the expected body has an empty line after
  // "<inner>" and no indentation before "</inner>".
  ASSERT_EQ(capture_element(f, "inner", &body), 0);
  EXPECT_EQ(std::string(body),
            "<inner>\n\n  <a>1</a>\n" + std::string(600, 'z') + "\n</inner>\n");
  free(body);
  // The next token being the sibling element shows that the capture stopped after the end tag and
  // left the rest for the reader.
  ASSERT_FALSE(xml.read_token());
  EXPECT_TRUE(xml.token_is("b/"));
  fclose(f);
}

TEST(XML_TEXT_TEST, CaptureElementFailsWhenTheFileEndsFirst) {
  std::string doc = "<a>1</a>\n</inne>\n";
  FILE* f = fmemopen(&doc[0], doc.size(), "r");
  ASSERT_NE(f, nullptr);
  // A non-null start value makes the null check below meaningful: on failure the pointer must be
  // reset, so a caller has nothing to free.
  char* body = reinterpret_cast<char*>(&doc[0]);
  EXPECT_EQ(capture_element(f, "inner", &body), ERR_XML_PARSE);
  EXPECT_EQ(body, nullptr);
  fclose(f);
}

}  // namespace
