/*
 * Runs XML_READER over literal documents held by DOC and checks which tokens come out, where
 * reading stops and how bad input is refused. The tables build a fresh DOC for each row, because a
 * reader and its file keep their position. Results have opposite senses: read_token returns true
 * when there is no further token, while open_root returns true when it found the root. State
 * carries over between calls, as skip_element and the value readers work from the start tag
 * already named in token.
 */
#include "util/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/util/xml_doc.h"

namespace {

TEST(XML_READER_TEST, ReadTokenSplitsTagsTextCommentsAndCdata) {
  // The body repeats "- ->", a near miss of the end mark, so the comment runs to 4008 bytes and
  // closes only at its last three.
  std::string long_comment = "<!--";
  for (int i = 0; i < 1000; i++) long_comment += "- ->";
  long_comment += "--->";
  struct {
    std::string doc;
    std::string tokens;
  } cases[] = {
      {"<job>\n  <name>  hello world  </name>\n</job>",
       "<job> <name> 'hello world' </name> </job>"},
      {"<a/><a /><b x=\"1\"/>", "<a/> <a/> <b/>"},
      {"<venue dir=\"/data/x\">", "<venue//>"},
      {"<?xml version=\"1.0\"?><!DOCTYPE job><job>", "<?xml> <!DOCTYPE> <job>"},
      {"<a><!-- <b> --></a>", "<a> </a>"},
      {long_comment + "<a>", "<a>"},
      {"<a>x<!--c-->y</a>", "<a> 'x' 'y' </a>"},
      {"<t><![CDATA[ <b> & &lt; ]] > ]]></t>", "<t> '<b> & &lt; ]] >' </t>"},
      {"<t><![CDATA[]]></t>", "<t> '' </t>"},
      {"<t>a &amp; b</t>", "<t> 'a &amp; b' </t>"},
      {"  <a>tail", "<a>"},  // text that runs into the end is not a token
      {"<a", ""},
      {"<!-- never closed -> <a>", ""},
      {"<![CDATA[ never closed ]]", ""},
      {"", ""},
      {std::string("<a>x\0<b>", 8), "<a>"},  // NUL ends the input
  };
  // A slash inside a tag is added to its name even when it stands in an attribute: the two in
  // "/data/x" turn venue into venue//. White space around text is dropped, in CDATA too, and
  // entities stay undecoded.
  for (auto& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 60));
    DOC d(c.doc);
    EXPECT_EQ(d.all_tokens(), c.tokens);
  }
  // The comment window must never lose a "-->" while it slides.
  for (int k = 0; k < 100; k++) {
    SCOPED_TRACE(k);
    // Each k moves the end mark one byte further along; k = 0 gives "<!---->", where it follows
    // the opening directly.
    DOC d("<!--" + std::string(k, 'x') + "--><a>");
    EXPECT_EQ(d.all_tokens(), "<a>");
  }
}

TEST(XML_READER_TEST, ReadTokenCopiesAttributeTextFromTheSecondSpace) {
  struct {
    std::string doc;
    // Buffer size passed to read_token, with the closing NUL counted: 5 leaves room for the four
    // characters x="1.
    int size;
    std::string attributes;
  } cases[] = {
      {"<a x=\"1\" y='2'>", 64, "x=\"1\" y='2'"},
      {"<a  x=\"1\"\n\ty=\"&amp;\" >", 64, " x=\"1\"\n\ty=\"&amp;\" "},
      {"<venue dir=\"a/b\">", 64, "dir=\"ab\""},  // the '/' went to the name
      {"<a x=\"123456789\">", 5, "x=\"1"},
      {"<a>", 64, ""},
  };
  // Only the one space that ends the name is dropped, so two spaces before x leave one at the
  // front. Line breaks and entities are copied as they stand.
  for (auto& c : cases) {
    SCOPED_TRACE(c.doc);
    DOC d(c.doc);
    char attributes[80];
    // The filler shows a write past the given size: the byte at index c.size must still be '#'.
    memset(attributes, '#', sizeof(attributes));
    ASSERT_FALSE(d.xml.read_token(attributes, c.size));
    EXPECT_TRUE(d.xml.token_is_tag);
    EXPECT_EQ(attributes, c.attributes);
    EXPECT_EQ(attributes[c.size], '#');
  }
}

TEST(XML_READER_TEST, ReadTokenCutsAtTheKeepLengthAndFailsPastTheBuffer) {
  // The final "<" is needed, since text that runs into the end of the input is not a token.
  // Cutting the name to 246 characters must not disturb what follows: the attribute is still
  // passed over and the next token is the text.
  DOC tag("<" + std::string(300, 't') + " a=\"1\">" + std::string(300, 'x') +
          "<");
  ASSERT_FALSE(tag.xml.read_token());
  EXPECT_EQ(tag.xml.token, std::string(246, 't'));
  ASSERT_FALSE(tag.xml.read_token());
  EXPECT_EQ(tag.xml.token, std::string(246, 'x'));

  // The limit lies between these two: 4095 bytes of name still give a token, though a cut one, and
  // one byte more makes read_token fail.
  DOC fits("<" + std::string(4095, 'n') + ">");
  EXPECT_FALSE(fits.xml.read_token());
  DOC too_long("<" + std::string(4096, 'n') + ">");
  EXPECT_TRUE(too_long.xml.read_token());
}

TEST(XML_READER_TEST, OpenRoot) {
  struct {
    std::string doc;
    bool ok;
    bool utf16 = false;
  } cases[] = {
      {"<job>", true},
      {"\n <job x=\"1\">", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<job>", true},
      {"<!-- made by hand -->\n<job>", true},
      {"<?xml version=\"1.0\"?><!-- c --><job>", true},
      // A UTF-8 byte-order mark, only where the file starts.
      {"\xEF\xBB\xBF<job>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<job>", true},
      {"\xEF\xBB\xBF\n<job>", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF<job>", false},
      {" \xEF\xBB\xBF<job>", false},
      {"\xEF\xBB<job>", false},
      {"\xEF<job>", false},
      {std::string("\xFF\xFE<\0j\0o\0b\0>\0", 12), false, true},
      {std::string("\xFE\xFF\0<\0j\0o\0b\0>", 12), false, true},
      {"\xFE<job>", false},
      {"<!DOCTYPE job>\n<job>", false},
      {"text<job>", false},
      {"<?xml version=\"1.0\"?>", false},
      {"<?xml version=\"1.0\"?>text<job>", false},
      {"<jobs>", false},
      {"<JOB>", false},
      {"<job/>", true},  // read_token then gives its end tag
      {"", false},
      {"<" + std::string(300, 'j') + ">", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.doc);
    DOC d(c.doc);
    // open_root has to leave token alone whether it succeeds or fails, so a known value is put
    // there first.
    strcpy(d.xml.token, "before");
    EXPECT_EQ(d.xml.open_root("job"), c.ok);
    // Set only for a complete two-byte mark, FF FE or FE FF; a lone FE is an ordinary failure.
    EXPECT_EQ(d.xml.utf16, c.utf16);
    EXPECT_STREQ(d.xml.token, "before");
  }
}

TEST(XML_READER_TEST, SelfClosingRootReadsAsAnEmptyElement) {
  DOC d("<?xml version=\"1.0\"?>\n<job/>\n");
  // The tag "<job/>" is used up here, so the "/job" below stands for no text of its own in the
  // document.
  ASSERT_TRUE(d.xml.open_root("job"));
  ASSERT_FALSE(d.xml.read_token());
  EXPECT_TRUE(d.xml.token_is_tag);
  EXPECT_STREQ(d.xml.token, "/job");
  EXPECT_TRUE(d.xml.read_token());  // then the end of input
}

TEST(XML_READER_TEST, OpenRootTellsWhatStoodInPlaceOfTheRoot) {
  struct {
    std::string doc;
    std::string found;
  } cases[] = {
      {"<jobs><job>", "jobs"},
      {"<?xml version=\"1.0\"?><x/>", "x/"},
      {"text<job>", ""},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.doc);
    DOC d(c.doc);
    // A value set beforehand shows that found is overwritten even when text or the end of input
    // leaves no tag to name.
    std::string found = "before";
    EXPECT_FALSE(d.xml.open_root("job", &found));
    EXPECT_EQ(found, c.found);
  }
}

TEST(XML_READER_TEST, SkipElementConsumesExactlyTheElement) {
  struct {
    std::string doc;
    std::string rest;
  } cases[] = {
      {"<a><b x='1'><a>in</a><c/><!-- </a> --><![CDATA[</a>]]></b></a>"
       "<next/>",
       "<next/>"},
      {"<a>\n <" + std::string(300, 'x') + "></a>tail", "tail"},
      {"<a></b></a>tail", "tail"},
      {"<a/>tail", "tail"},
      {"</a>tail", "tail"},
      {"<a><b><c>text", ""},
      {std::string("<a><b>x\0</a>tail", 16), "</a>tail"},  // NUL: the end
  };
  // An inner <a> needs its own end tag, while </a> inside a comment or CDATA does not count and a
  // stray </b> is passed over. When the token is already "a/" or "/a", the element is complete and
  // nothing more is read.
  for (auto& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 60));
    DOC d(c.doc);
    d.at_first_token();
    // Copied before the call because skip_element is handed the reader's own token buffer, which
    // must hold the same tag again afterwards.
    std::string tag = d.xml.token;
    d.xml.skip_element(d.xml.token, false, "test");
    // rest() reads straight from the FILE, so this also fails if the reader has taken even one
    // byte beyond the element.
    EXPECT_EQ(d.rest(), c.rest);
    EXPECT_EQ(d.xml.token, tag);
    EXPECT_TRUE(d.xml.token_is_tag);
  }
}

void skip_verbosely(void*) {
  // The log line carries a local time. A fixed zone makes the manual clock's time print the same
  // on every host.
  setenv("TZ", "UTC", 1);
  tzset();
  MANUAL_CLOCK clock;
  DOC d("<foo><foo><bar/></foo><baz>x</baz></foo>");
  d.at_first_token();
  d.xml.skip_element(d.xml.token, true, "parse_test");
  fprintf(stderr, "rest '%s'\n", d.rest().c_str());
}

TEST(XML_READER_TEST, SkipElementLogsOnceWhenVerbose) {
  CHILD_RESULT r = run_in_child(skip_verbosely, nullptr);
  EXPECT_EQ(r.status, 0);
  // The whole of stderr is compared, so the nested foo, bar and baz must not add lines of their
  // own.
  EXPECT_EQ(r.err,
            "01-Jun-2015 12:00:00: Unrecognized XML tag '<foo>' in "
            "parse_test; skipping\nrest ''\n");
}

// Garbage must end in a clean "no" from every entry point, within bounds.
// Each input stands for what follows a start tag "<n>".
TEST(XML_READER_TEST, GarbageAndHugeInputsFailCleanly) {
  std::string binary;
  // A fixed seed gives the same 64 KiB on each run, so a failure can be repeated.
  unsigned seed = 12345;
  for (int i = 0; i < 65536; i++) {
    // Unsigned arithmetic wraps at 32 bits by definition. Bits 16 to 23 are used because the low
    // bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    binary += static_cast<char>((seed >> 16) & 0xff);
  }
  std::string nested;
  for (int i = 0; i < 100000; i++) nested += "<a>";
  const std::string huge(1 << 20, 'x');
  const std::string inputs[] = {
      binary,
      std::string("1\0</n>", 6),
      huge,
      "<" + huge,
      "<n " + huge + "/",
      "<![CDATA[" + std::string(1 << 20, '>'),
      "<![CDATA[" + std::string(300000, ']') + "]]></n>",
      "<!--" + std::string(1 << 20, '-'),
      nested,
      std::string(1 << 20, '/'),
      std::string(1 << 20, ' ') + "1" + std::string(1 << 20, ' '),
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 20));
    {
      DOC d(input);
      int n = 0;
      // The cap catches a reader that returns tokens without moving forward. The nested input has
      // 100000 tags, well below it.
      while (!d.xml.read_token() && n < 1000000) {
        ASSERT_LE(strlen(d.xml.token), 246u);
        n++;
      }
      EXPECT_LT(n, 1000000);
    }
    {
      DOC d(input);
      EXPECT_FALSE(d.xml.open_root("job"));
    }
    int32_t i = 0;
    uint64_t u = 0;
    double x = 0;
    bool f = false;
    char text[256];
    std::string long_text;
    DOC d1(input), d2(input), d3(input), d4(input), d5(input), d6(input);
    // The value readers expect the start tag in token, so it is put there by hand and the input is
    // read as what follows it. Each reader has its own DOC because a failed read has already
    // consumed input.
    for (DOC* d : {&d1, &d2, &d3, &d4, &d5, &d6}) strcpy(d->xml.token, "n");
    EXPECT_FALSE(d1.xml.read_int("n", i));
    EXPECT_FALSE(d2.xml.read_uint64("n", u));
    EXPECT_FALSE(d3.xml.read_double("n", x));
    EXPECT_FALSE(d4.xml.read_flag("n", f));
    EXPECT_FALSE(d5.xml.read_text("n", text, sizeof(text)));
    EXPECT_FALSE(d6.xml.read_long_text("n", long_text));
    DOC skip(input);
    // No input needs to hold "</n>" for the skip to finish; the end of input ends it as well.
    skip.xml.skip_element("n", false, "test");
    // A NUL byte ends the skip early; anything else is read to its end.
    if (input.find('\0') == std::string::npos) {
      EXPECT_EQ(skip.rest(), "");
    }
  }
}

TEST(XML_READER_TEST, UnattachedReaderSeesTheEnd) {
  XML_READER xml;
  TEXT_STREAM stream;
  // The stream has no file behind it, and both calls must treat that as an input that is already
  // at its end.
  xml.attach(&stream);
  EXPECT_TRUE(xml.read_token());
  EXPECT_FALSE(xml.open_root("job"));
}

}  // namespace
