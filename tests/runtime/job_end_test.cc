#include "runtime/job_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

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
    set_end_hook(END_HOOK());
  }
};

// A hook with the job clock `elapsed` and `cpu` only.
void set_job_clock(const double* elapsed, const double* cpu) {
  END_HOOK hook;
  hook.elapsed_time = elapsed;
  hook.cpu_time = cpu;
  set_end_hook(hook);
}

JOB_END end_of(END_REASON reason, int status, int delay = 0) {
  JOB_END end;
  end.reason = reason;
  end.status = status;
  end.delay = delay;
  return end;
}

std::string printed(double seconds) {
  char text[512];
  snprintf(text, sizeof(text), "%.1f", seconds);
  return text;
}

// The times of a line for `elapsed` and `cpu`, as the formatter wrote them.
std::string times_of(double elapsed, double cpu) {
  std::string line = job_end_line(end_of(END_REASON::CRASH, 193), elapsed, cpu);
  return line.substr(line.find("elapsed time ") + 13);
}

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
    report_crash_end(193);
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
  STDERR_CAPTURE capture;
  report_end(end_of(END_REASON::TEMPORARY_EXIT, 0, 600));
  report_end(end_of(END_REASON::CLIENT_ABORT, 194));
  report_crash_end(193);
  const std::string err = capture.stop();
  const std::string line =
      "Job end: status 0 (temporary exit: the client starts the task again "
      "in 600 s); elapsed time 7200.5 s; CPU time 0.0 s\n";
  ASSERT_GE(err.size(), line.size());
  EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
  EXPECT_EQ(err.find("Job end: "), err.rfind("Job end: ")) << err;
}

// The hook hears of the first end only, and logs its line itself.
TEST_F(JOB_END_TEST, TheHookHearsOfTheFirstEnd) {
  static std::vector<JOB_END> heard;
  heard.clear();
  END_HOOK hook;
  hook.on_end = [](const JOB_END& end, void* context) {
    heard.push_back(end);
    EXPECT_EQ(context, &heard);
  };
  hook.context = &heard;
  set_end_hook(hook);
  STDERR_CAPTURE capture;
  report_end(end_of(END_REASON::FINISHED, 3));
  report_end(runtime_exit_end(0));
  EXPECT_EQ(capture.stop(), "");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].reason, END_REASON::FINISHED);
  EXPECT_EQ(heard[0].status, 3);

  // Another owner's context leaves the hook in place; its own removes it.
  clear_end_hook(&capture);
  reset_job_end();
  report_end(end_of(END_REASON::EXITED, 7));
  EXPECT_EQ(heard.size(), 2u);
  clear_end_hook(&heard);
  reset_job_end();
  STDERR_CAPTURE quiet;
  report_end(end_of(END_REASON::EXITED, 7));
  EXPECT_NE(quiet.stop().find("Job end: status 7 (ended with this status)"),
            std::string::npos);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(RUNTIME_EXIT_END_TEST, TheStatusTellsTheRuntimesOwnEnd) {
  const struct {
    int status;
    END_REASON reason;
    const char* meaning;
  } rows[] = {
      {0, END_REASON::CLIENT_QUIT, "the client asked to quit or is gone"},
      {194, END_REASON::CLIENT_ABORT, "aborted by the client"},
      {7, END_REASON::EXITED, "ended with this status"},
      {-108, END_REASON::EXITED, "ended with this status"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    const JOB_END end = runtime_exit_end(row.status);
    EXPECT_EQ(end.reason, row.reason);
    EXPECT_EQ(end.status, row.status);
    EXPECT_EQ(job_end_line(end, 1, 2),
              "Job end: status " + std::to_string(row.status) + " (" +
                  row.meaning + "); elapsed time 1.0 s; CPU time 2.0 s");
  }
  EXPECT_EQ(job_end_line(end_of(END_REASON::FINISHED, 5), 0, 0),
            "Job end: status 5 (finished with this status); elapsed time 0.0 "
            "s; CPU time 0.0 s");
}

// The formatter prints without the C library, for the crash handler; every
// line prints its times as "%.1f" does, ties to the even digit included.
TEST(JOB_END_LINE_TEST, TimesReadAsPrintfWritesThem) {
  const double rows[] = {0,
                         -0.0,
                         0.04,
                         0.05,
                         0.25,
                         0.75,
                         0.95,
                         3.25,
                         9.95,
                         61.04,
                         99.95,
                         -0.04,
                         -3.25,
                         7200.5,
                         1e-300,
                         0.049999999999999996,
                         2147483647.95,
                         4294967295.25,
                         9007199254740993.0,
                         1e15 + 0.5,
                         18446744073709549568.0,
                         std::nan(""),
                         INFINITY,
                         -INFINITY};
  for (double seconds : rows) {
    SCOPED_TRACE(printed(seconds));
    EXPECT_EQ(times_of(seconds, seconds),
              printed(seconds) + " s; CPU time " + printed(seconds) + " s");
  }
  // And a sweep of the magnitudes a job clock reaches.
  unsigned seed = 1;
  for (int i = 0; i < 20000; i++) {
    seed = seed * 1103515245u + 12345u;
    const double seconds = std::ldexp(seed % 1000000, -(i % 24)) + i % 7 * 0.05;
    const std::string line = times_of(seconds, 0);
    ASSERT_EQ(line, printed(seconds) + " s; CPU time 0.0 s") << seconds;
  }
}

TEST(JOB_END_LINE_TEST, CutToTheBufferAndTerminated) {
  const JOB_END end = end_of(END_REASON::BY_STATUS, 0);
  const std::string whole = job_end_line(end, 1.5, 2.5);
  char text[16];
  memset(text, 'x', sizeof(text));
  EXPECT_EQ(format_job_end_line(end, 1.5, 2.5, text, sizeof(text)), 15u);
  EXPECT_EQ(std::string(text), whole.substr(0, 15));
  EXPECT_EQ(format_job_end_line(end, 1.5, 2.5, text, 1), 0u);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(format_job_end_line(end, 1.5, 2.5, nullptr, 0), 0u);
}
