/*
 * Checks the prefix, the returned length and the layout of log lines on captured stderr, with a
 * manual clock where the current time would otherwise enter.
 */
#include "util/log_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"

TEST(LOG_LINE_TEST, PrefixHoldsLocalTimeAndProcessId) {
  setenv("TZ", "UTC", 1);
  // Applies the changed TZ at once; POSIX does not require localtime_r to reread the variable.
  tzset();
  char prefix[64];
  format_log_prefix(1433160000, 4242, prefix, sizeof(prefix));
  EXPECT_STREQ(prefix, "2015-06-01 12:00:00 (4242): ");
}

TEST(LOG_LINE_TEST, WritesOneLineAndCountsTheMessage) {
  setenv("TZ", "UTC", 1);
  tzset();
  MANUAL_CLOCK clock(1433160000);
  STDERR_CAPTURE capture;
  int n = write_log_line("Detected: %s (%d)", "x", 42);
  int none = write_log_line(nullptr);
  std::string err = capture.stop();
  // The count covers the message alone, 16 characters here, without prefix or newline.
  EXPECT_EQ(n, static_cast<int>(strlen("Detected: x (42)")));
  EXPECT_EQ(none, 0);
  EXPECT_EQ(err, "2015-06-01 12:00:00 (" + std::to_string(getpid()) +
                     "): Detected: x (42)\n");
}

TEST(LOG_LINE_TEST, MultiLineNoteContinuesWithoutPrefix) {
  MANUAL_CLOCK clock(1433160000);
  STDERR_CAPTURE capture;
  write_log_line("\n%s", "first\nsecond");
  std::string err = capture.stop();
  size_t colon = err.find("): ");
  ASSERT_NE(colon, std::string::npos);
  // Comparing from here on leaves out the time, which depends on the zone, and the pid.
  EXPECT_EQ(err.substr(colon), "): \nfirst\nsecond\n");
}
