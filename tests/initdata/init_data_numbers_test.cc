// Numbers in init_data.xml that no client writes: NaN, infinities,
// negative or huge times and counts are not taken, each with a line.
#include <gtest/gtest.h>

#include <string>

#include "initdata/init_data.h"
#include "tests/initdata/record_text.h"
#include "tests/support/manual_clock.h"
#include "util/text.h"

// Every refused row expects the value that a parse gives when the element is absent. That is 0 for
// these fields except fraction_done_end, where 2 is refused and 1 remains.
TEST(INIT_DATA_NUMBERS_TEST, OutOfRangeValuesAreNotTaken) {
  MANUAL_CLOCK clock;
  struct ROW {
    const char* elements;  // inside <app_init_data>
    // A pointer to member lets one table and one loop check different fields of the record.
    double INIT_DATA::*field;
    double value;         // the field after the parse
    // The number appears as the log prints it, not as the input spells it: 1e308 comes out as
    // 1e+308.
    const char* refusal;  // the element and value logged, or ""
  } rows[] = {
      {"<ncpus>4</ncpus>", &INIT_DATA::ncpus, 4, ""},
      {"<ncpus>1e308</ncpus>", &INIT_DATA::ncpus, 0, "ncpus 1e+308"},
      {"<ncpus>nan</ncpus>", &INIT_DATA::ncpus, 0, "ncpus nan"},
      {"<ncpus>-2</ncpus>", &INIT_DATA::ncpus, 0, "ncpus -2"},
      {"<checkpoint_period>600</checkpoint_period>",
       &INIT_DATA::checkpoint_period, 600, ""},
      {"<checkpoint_period>1e308</checkpoint_period>",
       &INIT_DATA::checkpoint_period, 0, "checkpoint_period 1e+308"},
      {"<checkpoint_period>-inf</checkpoint_period>",
       &INIT_DATA::checkpoint_period, 0, "checkpoint_period -inf"},
      {"<wu_cpu_time>inf</wu_cpu_time>", &INIT_DATA::wu_cpu_time, 0,
       "wu_cpu_time inf"},
      {"<starting_elapsed_time>-1</starting_elapsed_time>",
       &INIT_DATA::starting_elapsed_time, 0, "starting_elapsed_time -1"},
      {"<fraction_done_start>0.25</fraction_done_start>",
       &INIT_DATA::fraction_done_start, 0.25, ""},
      {"<fraction_done_start>nan</fraction_done_start>",
       &INIT_DATA::fraction_done_start, 0, "fraction_done_start nan"},
      {"<fraction_done_end>2</fraction_done_end>",
       &INIT_DATA::fraction_done_end, 1, "fraction_done_end 2"},
      // A file cut short is checked as well.
      {"<ncpus>nan</ncpus><cut", &INIT_DATA::ncpus, 0, "ncpus nan"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.elements);
    INIT_DATA data;
    std::string log;
    // The result is not compared, because the row that is cut short shares this loop with the
    // complete ones.
    parse_init_data_text(std::string("<app_init_data>\n") + row.elements +
                             "\n</app_init_data>\n",
                         data, &log);
    // Exact equality also catches a NaN that was taken, since NaN equals nothing. The accepted
    // values, such as 0.25, have exact binary forms.
    EXPECT_EQ(data.*row.field, row.value);
    if (*row.refusal) {
      // A search is used here because a cut file may log more than the refusal.
      EXPECT_NE(log.find(std::string(format_date_time(clock.now())) +
                         ": init_data.xml: " + row.refusal +
                         " is out of range; not taken\n"),
                std::string::npos)
          << log;
    } else {
      // An accepted value must leave the log empty, so a needless refusal line fails the row.
      EXPECT_EQ(log, "");
    }
  }
}

TEST(INIT_DATA_NUMBERS_TEST, PreferencesThatAreNoNumberKeepTheirDefaults) {
  MANUAL_CLOCK clock;
  INIT_DATA data;
  std::string log;
  // A refused preference does not fail the parse: the result is still 0 and the elements after it
  // are read.
  ASSERT_EQ(
      parse_init_data_text("<app_init_data>\n<global_preferences>\n"
                           "<max_bytes_sec_down>nan</max_bytes_sec_down>\n"
                           "<cpu_usage_limit>inf</cpu_usage_limit>\n"
                           "<max_bytes_sec_up>1e308</max_bytes_sec_up>\n"
                           "</global_preferences>\n</app_init_data>\n",
                           data, &log),
      0);
  const std::string prefix =
      std::string(format_date_time(clock.now())) + ": init_data.xml: ";
  // The two refusals come in the order of the elements, and the absence of a third line shows that
  // 1e308 passed. The same number is refused for ncpus, so the limits belong to the field and not
  // to the parser as a whole.
  EXPECT_EQ(log,
            prefix + "max_bytes_sec_down nan is out of range; not taken\n" +
                prefix + "cpu_usage_limit inf is out of range; not taken\n");
  const GLOBAL_PREFS& p = data.global_prefs;
  EXPECT_EQ(p.max_bytes_sec_down, 0);
  // The mask bit must stay clear as well, or the default of 0 would look like a value that the
  // file had set.
  EXPECT_FALSE(p.mask.max_bytes_sec_down);
  // The default here is 100, so a refused value that was replaced by 0 would be noticed.
  EXPECT_EQ(p.cpu_usage_limit, 100);
  // Finite, however large: taken, and the cap's conversion holds it.
  EXPECT_EQ(p.max_bytes_sec_up, 1e308);
}
