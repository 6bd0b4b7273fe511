/*
 * Checks how global preferences are read from XML, limited to sane values, overridden by a venue
 * and written back. Besides each value, the record keeps a mask of the elements whose values were
 * accepted, and many tests check both together. A helper wraps a body in <global_preferences>,
 * parses it for a given venue name and returns the result code, the venue flag and the captured
 * log. The clock is replaced where a value or a log line depends on the current time.
 */
#include "initdata/global_prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/initdata/record_text.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/text.h"

namespace {

struct PARSED {
  // Starts as a failure, so that a zero can come from the parser alone.
  int result = 1;
  bool found_venue = false;
  std::string log;  // standard error
};

PARSED parse_prefs(const std::string& body, GLOBAL_PREFS& prefs,
                   const char* venue = "") {
  // The reader is handed over at the very start of the text, with no enter() call before it, so
  // the parser itself has to get past the <global_preferences> tag.
  XML_SOURCE source("<global_preferences>" + body + "</global_preferences>");
  PARSED p;
  STDERR_CAPTURE capture;
  p.result = prefs.parse(source.reader, venue, p.found_venue);
  p.log = capture.stop();
  return p;
}

// The settings before and after the venues tell the outcomes apart: a limit of 50 comes from the
// general part and 10 from "home", while an idle time of 7 shows that reading went on past the
// venues.
const char kVenues[] =
    "<source_project>https://a.example/</source_project>"
    "<cpu_usage_limit>50</cpu_usage_limit>"
    "<venue name=\"home\"><cpu_usage_limit>10</cpu_usage_limit></venue>"
    "<venue><max_cpus>3</max_cpus></venue>"
    "<venue name=\"\"><max_cpus>4</max_cpus></venue>"
    "<venue name=\"/srv/work\"><max_cpus>5</max_cpus></venue>"
    "<idle_time_to_run>7</idle_time_to_run>";

}  // namespace

TEST(GLOBAL_PREFS_TEST, ReadingRules) {
  // The clock has to exist before the table, whose first row takes clock.now() as the expected
  // value: a mod_time of 2000000000 lies in the future and is pulled back to now.
  MANUAL_CLOCK clock;
  struct CASE {
    const char* element;
    const char* value;
    double (*get)(const GLOBAL_PREFS&);
    double want;
    bool marked;
  };
// The explicit double return type lets fields of other numeric types share one function pointer
// type; the lambda captures nothing, which that conversion requires.
#define FIELD(f) [](const GLOBAL_PREFS& p) -> double { return p.f; }
  // Out-of-range input is handled in two ways. Some elements are corrected and still marked, such
  // as max_ncpus_pct, where 150 becomes 100. Others are refused and stay unmarked, such as
  // cpu_usage_limit, where 100.5 leaves the value at 100. The memory limits are stored as
  // fractions, so 60 becomes 0.6, and a busy or idle limit of 0 becomes 1.
  const CASE cases[] = {
      {"mod_time", "2000000000", FIELD(mod_time), clock.now(), true},
      {"mod_time", "1000.5", FIELD(mod_time), 1000.5, true},
      {"work_buf_min_days", "-1", FIELD(work_buf_min_days), 0, true},
      {"work_buf_additional_days", "-2", FIELD(work_buf_additional_days), 0,
       true},
      {"max_ncpus_pct", "-5", FIELD(max_ncpus_pct), 0, true},
      {"max_ncpus_pct", "150", FIELD(max_ncpus_pct), 100, true},
      {"max_cpus", "-2", FIELD(max_cpus), 0, true},
      {"disk_interval", "-1", FIELD(disk_interval), 0, true},
      {"cpu_scheduling_period_minutes", "0",
       FIELD(cpu_scheduling_period_minutes), 60, true},
      {"cpu_scheduling_period_minutes", "0.00005",
       FIELD(cpu_scheduling_period_minutes), 60, true},
      {"cpu_scheduling_period_minutes", "0.5",
       FIELD(cpu_scheduling_period_minutes), 0.5, true},
      {"vm_max_used_pct", "60", FIELD(vm_max_used_pct), 0.6, true},
      {"ram_max_used_busy_pct", "0", FIELD(ram_max_used_busy_pct), 1, true},
      {"ram_max_used_busy_pct", "40", FIELD(ram_max_used_busy_pct), 0.4, true},
      {"ram_max_used_idle_pct", "0", FIELD(ram_max_used_idle_pct), 1, true},
      {"max_bytes_sec_up", "-3", FIELD(max_bytes_sec_up), 0, true},
      {"max_bytes_sec_down", "-3", FIELD(max_bytes_sec_down), 0, true},
      {"cpu_usage_limit", "0", FIELD(cpu_usage_limit), 100, false},
      {"cpu_usage_limit", "100.5", FIELD(cpu_usage_limit), 100, false},
      {"cpu_usage_limit", "100", FIELD(cpu_usage_limit), 100, true},
      {"cpu_usage_limit", "0.5", FIELD(cpu_usage_limit), 0.5, true},
      {"daily_xfer_limit_mb", "-1", FIELD(daily_xfer_limit_mb), 0, false},
      {"daily_xfer_limit_mb", "0", FIELD(daily_xfer_limit_mb), 0, true},
      {"daily_xfer_period_days", "-1", FIELD(daily_xfer_period_days), 0, false},
      {"daily_xfer_period_days", "3", FIELD(daily_xfer_period_days), 3, true},
  };
#undef FIELD
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " = " + c.value);
    // A new record for each row keeps a mark set by one element from showing up in the next row.
    GLOBAL_PREFS prefs;
    std::string element =
        std::string("<") + c.element + ">" + c.value + "</" + c.element + ">";
    ASSERT_EQ(parse_prefs(element, prefs).result, 0);
    EXPECT_DOUBLE_EQ(c.get(prefs), c.want);
    // The element is marked only when its value was taken.
    GLOBAL_PREFS_MASK none;
    // Comparing the whole mask with a fresh one finds a mark on any field, so the table needs no
    // column naming the mask member.
    bool any = memcmp(&prefs.mask, &none, sizeof(none)) != 0;
    EXPECT_EQ(any, c.marked);
  }
}

// Venues with a missing or empty name do not match an empty request either: max_cpus stays 0
// instead of becoming 3 or 4.
TEST(GLOBAL_PREFS_TEST, EmptyVenueNameSkipsEveryVenue) {
  GLOBAL_PREFS prefs;
  PARSED p = parse_prefs(kVenues, prefs);
  ASSERT_EQ(p.result, 0);
  EXPECT_FALSE(p.found_venue);
  EXPECT_EQ(prefs.cpu_usage_limit, 50);
  EXPECT_EQ(prefs.max_cpus, 0);
  EXPECT_EQ(prefs.idle_time_to_run, 7);
  EXPECT_EQ(p.log, "");
}

TEST(GLOBAL_PREFS_TEST, NamedVenueStartsFromTheDefaults) {
  GLOBAL_PREFS prefs;
  PARSED p = parse_prefs(kVenues, prefs, "home");
  ASSERT_EQ(p.result, 0);
  EXPECT_TRUE(p.found_venue);
  // Entering the matching venue discards the 50 read before it, and only then is the venue's own
  // 10 applied.
  EXPECT_EQ(prefs.cpu_usage_limit, 10);
  EXPECT_EQ(prefs.idle_time_to_run, 3);  // the venue's end ends the parse
  EXPECT_STREQ(prefs.source_project, "https://a.example/");  // kept
  EXPECT_TRUE(prefs.mask.cpu_usage_limit);
  EXPECT_FALSE(prefs.mask.source_project);  // cleared with the reset

  // Venue names are compared whole, so "work" does not match "/srv/work" and the general settings
  // apply. The record is reused, so the 50 also shows that the earlier 10 was replaced.
  PARSED other = parse_prefs(kVenues, prefs, "work");
  EXPECT_FALSE(other.found_venue);
  EXPECT_EQ(prefs.cpu_usage_limit, 50);
}

// An hour pair counts as a range only if its ends differ: 5 to 5 leaves both marks off, while 1 to
// 2 sets both.
TEST(GLOBAL_PREFS_TEST, EqualHoursAreNotMarked) {
  GLOBAL_PREFS prefs;
  ASSERT_EQ(parse_prefs("<start_hour>5</start_hour><end_hour>5</end_hour>"
                        "<net_start_hour>1</net_start_hour>"
                        "<net_end_hour>2</net_end_hour>",
                        prefs)
                .result,
            0);
  EXPECT_FALSE(prefs.mask.start_hour);
  EXPECT_FALSE(prefs.mask.end_hour);
  EXPECT_TRUE(prefs.mask.net_start_hour);
  EXPECT_TRUE(prefs.mask.net_end_hour);
}

TEST(GLOBAL_PREFS_TEST, DayPrefsSetTheirWeekday) {
  MANUAL_CLOCK clock;
  GLOBAL_PREFS prefs;
  PARSED p = parse_prefs(
      "<day_prefs><day_of_week>2</day_of_week><start_hour>8</start_hour>"
      "<end_hour>17</end_hour><net_start_hour>1</net_start_hour>"
      "<colour>red</colour></day_prefs>"
      "<day_prefs><day_of_week>7</day_of_week><start_hour>1</start_hour>"
      "<end_hour>2</end_hour></day_prefs>"
      "<day_prefs><start_hour>1</start_hour><end_hour>2</end_hour>"
      "</day_prefs><unknown_pref>1</unknown_pref>",
      prefs);
  ASSERT_EQ(p.result, 0);
  // The exact match also shows that <unknown_pref>, outside a day record, is skipped without a log
  // line.
  EXPECT_EQ(p.log, std::string(format_date_time(clock.now())) +
                       ": Unrecognized XML tag '<colour>' in "
                       "GLOBAL_PREFS::parse_day; skipping\n");
  EXPECT_TRUE(prefs.day_prefs[2].cpu.present);
  EXPECT_EQ(prefs.day_prefs[2].cpu.start_hour, 8);
  EXPECT_EQ(prefs.day_prefs[2].cpu.end_hour, 17);
  EXPECT_FALSE(prefs.day_prefs[2].net.present);  // half a pair
  // Weekdays run from 0 to 6, so the record for day 7 is ignored. Day 0 is in the list because a
  // record without a day must not land there by default.
  for (int day : {0, 1, 3, 4, 5, 6}) {
    SCOPED_TRACE(day);
    EXPECT_FALSE(prefs.day_prefs[day].cpu.present);
  }
}

TEST(GLOBAL_PREFS_TEST, WriterTurnsFractionsBackIntoPercentages) {
  GLOBAL_PREFS prefs;
  prefs.override_file_present = true;
  // The text is produced anew on each call, so later changes to prefs show up in the next one.
  auto text = [&] {
    return stream_text([&](TEXT_STREAM& out) { prefs.write(out); });
  };
  EXPECT_NE(text().find("<ram_max_used_busy_pct>50.000000<"),
            std::string::npos);
  EXPECT_NE(text().find("<override_file_present>1<"), std::string::npos);
  EXPECT_EQ(text().find("<max_cpus>"), std::string::npos);
  EXPECT_EQ(text().find("<day_prefs>"), std::string::npos);

  prefs.max_cpus = 2;
  prefs.day_prefs[4].net = {true, 1, 3};
  GLOBAL_PREFS again;
  XML_SOURCE source(text());
  bool found = false;
  ASSERT_EQ(again.parse(source.reader, "", found), 0);
  EXPECT_EQ(again.max_cpus, 2);
  // The stored 0.5 is written as 50 and divided back on reading, so it survives the round trip
  // exactly.
  EXPECT_EQ(again.ram_max_used_busy_pct, 0.5);
  EXPECT_EQ(again.day_prefs[4].net.end_hour, 3);
  EXPECT_FALSE(again.override_file_present);  // never read
}
