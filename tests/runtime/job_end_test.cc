#include "runtime/job_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/log_line.h"

namespace {

// Sets TZ for one scope.
class TZ_GUARD {
 public:
  explicit TZ_GUARD(const char* zone) {
    const char* old = getenv("TZ");
    had = old != nullptr;
    if (had) saved = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZ_GUARD() {
    if (had) {
      setenv("TZ", saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had = false;
  std::string saved;
};

class JOB_END_TEST : public ::testing::Test {
 protected:
  void TearDown() override {
    reset_job_end();
    set_job_clock(nullptr, nullptr);
  }
};

}  // namespace

// The crash handler builds its line without the C library's time
// functions; it must read as the program's own log line would.
TEST_F(JOB_END_TEST, CrashLineReadsAsTheLogLineWould) {
  struct ROW {
    const char* zone;
    double now;
  } rows[] = {
      {"UTC0", 1433160000},         // 2015-06-01 12:00:00
      {"UTC0", 951782400},          // 2000-02-29, a leap day of a century
      {"EST5", 946684799},          // the year's last second, behind UTC
      {"JST-9", 1709251199},        // a day and a month ahead of UTC
      {"UTC0", 2147483647},         // the last second 32 bits hold
      {"NPT-5:45", 1000000000.75},  // an offset of minutes, a part second
  };
  double elapsed = 61.04, cpu = 3.21;
  set_job_clock(&elapsed, &cpu);
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.now));
    TZ_GUARD zone(row.zone);
    MANUAL_CLOCK clock(row.now);
    remember_local_offset();
    char prefix[128];
    format_log_prefix(row.now, static_cast<int>(getpid()), prefix,
                      sizeof(prefix));
    STDERR_CAPTURE capture;
    log_crash_job_end(193);
    EXPECT_EQ(capture.stop(),
              std::string(prefix) +
                  "Job end: status 193 (crash: a fatal signal); elapsed time "
                  "61.0 s; CPU time 3.2 s\n");
    reset_job_end();
  }
}

// One end, one line: whichever path logs first, the others stay quiet.
TEST_F(JOB_END_TEST, OnlyTheFirstEndLineIsLogged) {
  double elapsed = 7200.5, cpu = 0.04;
  set_job_clock(&elapsed, &cpu);
  EXPECT_TRUE(is_job_clock(&elapsed));
  STDERR_CAPTURE capture;
  log_job_end(0, temporary_exit_meaning(600));
  log_job_end(194, "aborted by the client");
  EXPECT_FALSE(log_job_end_line("Job end: status 1"));
  log_crash_job_end(193);
  const std::string err = capture.stop();
  const std::string line =
      "Job end: status 0 (temporary exit: the client starts the task again "
      "in 600 s); elapsed time 7200.5 s; CPU time 0.0 s\n";
  ASSERT_GE(err.size(), line.size());
  EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
  EXPECT_EQ(err.find("Job end: "), err.rfind("Job end: ")) << err;
}
