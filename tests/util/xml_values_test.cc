// The value readers: numbers, flags and texts of one element.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/util/xml_doc.h"
#include "util/xml_reader.h"

namespace {

// Each row's document through `read` on element "n": the reader says
// whether it took the text, and a refused text leaves the target as it was.
template <typename T, typename ROW, size_t N>
void expect_number_reads(const ROW (&rows)[N],
                         bool (XML_READER::*read)(const char*, T&)) {
  // The row type needs the fields doc, ok and value. No row may expect 99 as its value, since 99
  // stands for "not written" here.
  for (const ROW& c : rows) {
    // The cut keeps the trace short for rows with very long documents, such as the one with 300
    // digits.
    SCOPED_TRACE(c.doc.substr(0, 40));
    DOC d(c.doc);
    // The value readers work on the current token, so the start tag has to be read before the
    // call.
    d.at_first_token();
    T value = 99;
    EXPECT_EQ((d.xml.*read)("n", value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 99);
  }
}

// The number's prefix selects its base: 0x1A is 26 and 010 is octal 8. Comments around the number
// and a CDATA wrapper are accepted, but entities are not decoded, so "&#49;" is refused. An empty
// element written as a tag pair reads as 0, while "<n/>" is refused. 2147483648 is one above
// INT32_MAX and fails instead of wrapping.
TEST(XML_READER_TEST, ReadInt) {
  struct {
    std::string doc;
    bool ok;
    int32_t value;
  } cases[] = {
      {"<n>12</n>", true, 12},
      {"<n>  12 \n</n>", true, 12},
      {"<n>0x1A</n>", true, 26},
      {"<n>010</n>", true, 8},
      {"<n>-2147483648</n>", true, INT32_MIN},
      {"<n><!-- c -->7<!-- d --></n>", true, 7},
      {"<n><![CDATA[ 9 ]]></n>", true, 9},
      {"<n></n>", true, 0},
      {"<n/>", false, 0},
      {"<n>12abc</n>", false, 0},
      {"<n>1 2</n>", false, 0},
      {"<n>2147483648</n>", false, 0},
      {"<n>&#49;</n>", false, 0},
      {"<n>7</m>", false, 0},
      {"<n>7", false, 0},
      {"<n><m/></n>", false, 0},
      {"<n>" + std::string(300, '1') + "</n>", false, 0},
      {"<m>5</m>", false, 0},
  };
  expect_number_reads(cases, &XML_READER::read_int);
}

// All six readers are tried on the same token, which works only because a name mismatch consumes
// no input. The final check confirms it: the text right after "<m>" is still unread.
TEST(XML_READER_TEST, ReaderOfAnotherNameReadsNothing) {
  DOC d("<m>5</m>");
  d.at_first_token();
  int32_t i = 0;
  uint64_t u = 0;
  double x = 0;
  bool f = false;
  char text[16];
  std::string long_text;
  EXPECT_FALSE(d.xml.read_int("n", i));
  EXPECT_FALSE(d.xml.read_uint64("n", u));
  EXPECT_FALSE(d.xml.read_double("n", x));
  EXPECT_FALSE(d.xml.read_flag("n", f));
  EXPECT_FALSE(d.xml.read_text("n", text, sizeof(text)));
  EXPECT_FALSE(d.xml.read_long_text("n", long_text));
  EXPECT_EQ(d.rest(), "5</m>");
}

// The first whole-number row is the largest 64-bit value and the fourth is one more, which must be
// refused rather than clamped. 1e999 overflows a double and is refused as well. An end tag with a
// space before its '>' still closes the element. The accepted reals are exactly representable in
// binary, so comparing them with EXPECT_EQ is sound.
TEST(XML_READER_TEST, ReadUint64AndDouble) {
  struct {
    std::string doc;
    bool ok;
    uint64_t value;
  } whole[] = {
      {"<n>18446744073709551615</n>", true, UINT64_MAX},
      {"<n>0x10</n>", true, 16},
      {"<n></n>", true, 0},
      {"<n>18446744073709551616</n>", false, 0},
      {"<n>1.5</n>", false, 0},
  };
  expect_number_reads(whole, &XML_READER::read_uint64);
  struct {
    std::string doc;
    bool ok;
    double value;
  } real[] = {
      {"<n> 1.5e3 </n>", true, 1500}, {"<n>-0.25</n>", true, -0.25},
      {"<n></n>", true, 0},           {"<n>1e999</n>", false, 0},
      {"<n>1.5x</n>", false, 0},      {"<n>1.5</n >", true, 1.5},
  };
  expect_number_reads(real, &XML_READER::read_double);
}

// A flag differs from a number in its empty forms: "<f/>" means true, but "<f></f>" is refused,
// whereas read_int takes the pair as 0 and refuses the short form. Any other accepted text is a
// number, with nonzero as true.
TEST(XML_READER_TEST, ReadFlag) {
  struct {
    std::string doc;
    bool ok;
    bool value;
  } cases[] = {
      {"<f/>", true, true},         {"<f />", true, true},
      {"<f>1</f>", true, true},     {"<f> 0x2 </f>", true, true},
      {"<f>0</f>", true, false},    {"<f></f>", false, false},
      {"<f>yes</f>", false, false}, {"<f>1</g>", false, false},
      {"<f>1", false, false},       {"<g/>", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.doc);
    DOC d(c.doc);
    d.at_first_token();
    // The opposite start value exposes a reader that returns true without storing anything.
    bool value = !c.value;
    EXPECT_EQ(d.xml.read_flag("f", value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Surrounding whitespace is trimmed and inner whitespace kept. Entities are decoded in plain text
// but not inside CDATA. Comments may stand before or after the text; one in the middle makes the
// read fail. The size limit applies before trimming: "abc " has four raw bytes and fails at size
// 4, although its trimmed form would fit with the terminator. Even an empty tag pair needs size 3.
TEST(XML_READER_TEST, ReadText) {
  struct {
    std::string doc;
    int size;
    bool ok;
    std::string text;
  } cases[] = {
      {"<t>hello</t>", 64, true, "hello"},
      {"<t>\n  a  b \n</t>", 64, true, "a  b"},
      {"<t/>", 64, true, ""},
      {"<t />", 64, true, ""},
      {"<t></t>", 64, true, ""},
      {"<t>&lt;x&gt; &amp;&quot;&apos;&#65;</t>", 64, true, "<x> &\"'A"},
      {"<t><![CDATA[&lt;&amp; <b> ]]></t>", 64, true, "&lt;&amp; <b>"},
      {"<t><!-- c -->v<!-- d --></t>", 64, true, "v"},
      {"<t>a<!-- c -->b</t>", 64, false, ""},
      {"<t>abc</u>", 64, false, ""},
      {"<t>abc", 64, false, ""},
      {"<t><u>x</u></t>", 64, false, ""},
      // The limit counts the raw text, trailing whitespace included.
      {"<t>abcd</t>", 5, true, "abcd"},
      {"<t>abcde</t>", 5, false, ""},
      {"<t>abc </t>", 4, false, ""},
      {"<t>x</t>", 1, false, ""},
      // CDATA content, its "]]>" included, gets the room after the marker
      // less one byte.
      {"<t><![CDATA[x]]></t>", 13, true, "x"},
      {"<t><![CDATA[x]]></t>", 12, false, ""},
      {"<t></t>", 3, true, ""},
      {"<t></t>", 2, false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.doc + " size " + std::to_string(c.size));
    DOC d(c.doc);
    d.at_first_token();
    char buffer[80];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(d.xml.read_text("t", buffer, c.size), c.ok);
    // After a refusal the buffer's content is left open; only the byte just past the limit is
    // checked in both cases.
    if (c.ok) {
      EXPECT_EQ(buffer, c.text);
    }
    EXPECT_EQ(buffer[c.size], '#');
  }
}

// 200000 characters fit, while 262144, which is 256 * 1024, are refused.
TEST(XML_READER_TEST, ReadLongTextHoldsBigTextsAndKeepsTheStringOnFailure) {
  const std::string big(200000, 'b');
  DOC d("<t>" + big + "</t>");
  d.at_first_token();
  std::string text = "old";
  EXPECT_TRUE(d.xml.read_long_text("t", text));
  EXPECT_EQ(text, big);

  DOC too_big("<t>" + std::string(262144, 'b') + "</t>");
  too_big.at_first_token();
  text = "old";
  EXPECT_FALSE(too_big.xml.read_long_text("t", text));
  EXPECT_EQ(text, "old");

  // The string still holds "old" from the refused read, so this also shows that an empty element
  // clears the target.
  DOC empty("<t/>");
  empty.at_first_token();
  EXPECT_TRUE(empty.xml.read_long_text("t", text));
  EXPECT_EQ(text, "");
}

}  // namespace
