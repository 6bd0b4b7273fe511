/*
 * Checks text helpers: date formatting, directory names made from URLs, the test for finite
 * numbers and the names of coprocessor types. The expected strings are exact, so the date test
 * relies on its fixture for a fixed time zone.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

class TEXT_TIME_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected dates are in UTC; tzset makes the C library take up the changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(TEXT_TIME_TEST, FormatDateTime) {
  EXPECT_STREQ(format_date_time(0), "---");
  EXPECT_STREQ(format_date_time(1433160000), "01-Jun-2015 12:00:00");
  std::string whole = format_date_time(1);
  EXPECT_EQ(whole, "01-Jan-1970 00:00:01");
  // The fraction is dropped, not rounded: 1.9 reads as second 1.
  EXPECT_EQ(whole, format_date_time(1.9));
}

TEST(URL_TO_DIR_NAME_TEST, KeepsSafeBytesAndDropsOneTrailingSeparator) {
  struct ROW {
    const char* url;
    const char* dir;
  };
  const ROW rows[] = {
      {"http://example.org:8080/project/", "example.org_8080_project"},
      {"https://a-b.example_x.net/", "a-b.example_x.net"},
      {"no-scheme/path", "no-scheme_path"},
      {"http://host//", "host_"},
      {"", ""},
      {"http://", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.url);
    char out[64];
    url_to_dir_name(row.url, out);
    EXPECT_STREQ(out, row.dir);
  }
}

TEST(IS_FINITE_TEST, RejectsInfinityAndNan) {
  EXPECT_TRUE(is_finite(0.0));
  EXPECT_TRUE(is_finite(-1e300));
  EXPECT_FALSE(is_finite(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(is_finite(-std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(is_finite(std::nan("")));
}

TEST(COPROC_TYPE_NAME_TEST, NamesTheKnownTypes) {
  const char* names[] = {"CPU", "NVIDIA", "ATI", "intel_gpu", "miner_asic"};
  for (int i = 0; i < 5; i++) EXPECT_STREQ(coproc_type_name(i), names[i]);
  EXPECT_STREQ(coproc_type_name(5), "unknown");
  EXPECT_STREQ(coproc_type_name(-1), "unknown");
}
