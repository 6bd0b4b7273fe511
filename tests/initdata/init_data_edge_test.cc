// Init data parsing on literal input: cut files, stray text, unknown
// elements, names and project preferences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "initdata/init_data.h"
#include "tests/initdata/record_text.h"
#include "tests/support/manual_clock.h"
#include "util/text.h"

// Each tail is put after two complete fields, so a parse that fails must still hand back what it
// had already stored. The caller can't take -112 to mean that the record was left as it was.
TEST(INIT_DATA_TEST, InputCutShortKeepsWhatWasRead) {
  MANUAL_CLOCK clock;
  // The expected line carries the time from the manual clock, so the exact comparison holds only
  // while the parser's log reads that same time.
  const std::string no_end_tag = std::string(format_date_time(clock.now())) +
                                 ": parse_init_data_file: no end tag\n";
  struct CASE {
    const char* tail;     // after the fields that are read
    // Being cut inside host_info or proxy_info still ends in the top-level message, while being
    // cut inside either preferences element returns -112 without a line.
    bool no_end_message;  // the top-level loop ran out of input
  };
  const CASE cases[] = {
      {"", true},
      {"<result_na", true},
      {"<host_info><p_ncpus>4</p_ncpus>", true},
      {"<proxy_info><use_http_proxy/>", true},
      {"<project_preferences>\n<a>1</a>\n", false},
      {"<global_preferences><max_cpus>2</max_cpus>", false},
      {"<!-- a comment that never ends", true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.tail);
    INIT_DATA data;
    std::string log;
    std::string xml = std::string("<app_init_data>\n<slot>4</slot>\n") +
                      "<wu_name>wu_1</wu_name>\n" + c.tail;
    EXPECT_EQ(parse_init_data_text(xml, data, &log), -112);
    EXPECT_EQ(log, c.no_end_message ? no_end_tag : "");
    EXPECT_EQ(data.slot, 4);
    EXPECT_STREQ(data.wu_name, "wu_1");
    // Preferences are stored only once their closing tag is met. The cut case had already read a
    // whole line, <a>1</a>, and still leaves null.
    EXPECT_EQ(data.project_preferences, nullptr);
  }
}

TEST(INIT_DATA_TEST, StrayTextIsReportedAndUnknownElementsSkipped) {
  MANUAL_CLOCK clock;
  INIT_DATA data;
  std::string log;
  // The skipped element holds a slot of 9 and a nested element of its own name. Skipping must
  // therefore count depth: stopping at the first </unknown> would leave the outer closing tag to
  // be read as top-level input.
  ASSERT_EQ(parse_init_data_text("<app_init_data>\nstray words\n"
                                 "<unknown><slot>9</slot><deeper/>"
                                 "<unknown>x</unknown></unknown>\n"
                                 "<app_file>vm_image.vdi</app_file>\n"
                                 "<slot>2</slot>\n</app_init_data>\n",
                                 data, &log),
            0);
  // Equality, not a search, shows that the unknown element and app_file are passed over without a
  // line.
  EXPECT_EQ(log, std::string(format_date_time(clock.now())) +
                     ": unexpected text in init_data.xml: stray words\n");
  EXPECT_EQ(data.slot, 2);
  EXPECT_TRUE(data.app_files.empty());
}

TEST(INIT_DATA_TEST, UserAndTeamNamesAreDecodedOnceMore) {
  INIT_DATA data;
  // One decoding turns &amp;lt; into &lt; and the second turns that into <. Likewise
  // &amp;#65;&amp;amp; becomes &#65;&amp; and then A&.
  ASSERT_EQ(parse_init_data_text("<app_init_data><user_name>a &amp;lt; b"
                                 "</user_name><team_name>&amp;#65;&amp;amp;"
                                 "</team_name></app_init_data>",
                                 data),
            0);
  EXPECT_STREQ(data.user_name, "a < b");
  EXPECT_STREQ(data.team_name, "A&");
}

TEST(INIT_DATA_TEST, ProjectPreferencesKeepWholeLines) {
  INIT_DATA data;
  ASSERT_EQ(parse_init_data_text("<app_init_data>\n<project_preferences>\n"
                                 "<a>1</a>\n<b>2</b></project_preferences>\n"
                                 "<slot>1</slot>\n</app_init_data>\n",
                                 data),
            0);
  // The closing tag's line is dropped with its content.
  ASSERT_NE(data.project_preferences, nullptr);
  const std::string stored = data.project_preferences;
  // The empty second line is what followed the start tag on its own line.
  EXPECT_EQ(stored,
            "<project_preferences>\n\n<a>1</a>\n</project_preferences>\n");
  EXPECT_EQ(data.slot, 1);

  INIT_DATA again;
  // Writing and reading again must give the identical text, so neither the tags nor the empty line
  // may pile up with each round trip.
  ASSERT_EQ(parse_init_data_text(init_data_text(data), again), 0);
  ASSERT_NE(again.project_preferences, nullptr);
  EXPECT_EQ(again.project_preferences, stored);

  // Text filled in without its tags is written inside them.
  free(data.project_preferences);
  // The field holds malloc memory, hence free before the pointer is overwritten and strdup for the
  // new text.
  data.project_preferences = strdup("<c>3</c>\n");
  EXPECT_NE(init_data_text(data).find(
                "<project_preferences>\n<c>3</c>\n</project_preferences>\n"),
            std::string::npos);
}
