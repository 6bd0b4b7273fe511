// Runs the real keldrun binary in a temporary slot directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/keldrun_run.h"
#include "tests/support/slot_dir.h"
#include "tests/support/state_file.h"
#include "tests/support/vboxsim_calls.h"
#include "util/files.h"

namespace {

using RUN = KELDRUN_RUN;

// The log of one run, split by writer: the driver's lines carry the date,
// the runtime's only the time. Any other line fails the test.
struct LOG {
  // Both lists hold only the message text, with the prefix cut off, in the order written, so a
  // test can compare a whole run with one vector.
  std::vector<std::string> driver;
  std::vector<std::string> runtime;
};

// Cuts the captured stderr at each newline and sorts the pieces by prefix. ADD_FAILURE does not
// stop the loop, so a stray line fails the test but the rest is still there to compare.
LOG split_log(const std::string& err) {
  static const std::regex driver_line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(\d+\): (.*)$)");
  // No line fits both patterns: the driver's starts with four digits and a dash, this one with two
  // digits and a colon.
  static const std::regex runtime_line(R"(^\d\d:\d\d:\d\d \(\d+\): (.*)$)");
  LOG log;
  size_t pos = 0;
  while (pos < err.size()) {
    // On a last line without a newline, end is npos and the count below is far too large; substr
    // then takes just the rest of the string.
    size_t end = err.find('\n', pos);
    std::string text = err.substr(pos, end - pos);
    std::smatch m;
    if (std::regex_match(text, m, driver_line)) {
      // The checkpoint offset is drawn at random.
      static const std::regex offset(R"(\(\d+ seconds\))");
      // "(431 seconds)" becomes "(N seconds)", while "(1200.000000 seconds)" keeps its number,
      // since the pattern allows no decimal point.
      log.driver.push_back(
          std::regex_replace(m[1].str(), offset, "(N seconds)"));
    } else if (std::regex_match(text, m, runtime_line)) {
      log.runtime.push_back(m[1].str());
    } else {
      ADD_FAILURE() << "unexpected line: " << text;
    }
    // Going on from npos would wrap pos to 0 and read the log from the start again, without end.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return log;
}

const char kStandaloneLine[] =
    "Can't open init data file - running in standalone mode";

// What every run in standalone mode logs before it loads the job.
const std::vector<std::string> kStartLines = {
    "keldrun (7.7.26194): starting",
    "Feature: Checkpoint interval offset (N seconds)",
    "Detected: VirtualBox VboxManage Interface (Version: 7.2.4)",
    "Detected: Headless Mode Disabled"};

std::vector<std::string> start_lines_and(std::vector<std::string> more) {
  std::vector<std::string> lines = kStartLines;
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The VirtualBox simulator first on PATH, with its home in the slot.
class ENTRY_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    // The old PATH is kept for TearDown, which undoes the two steps in reverse order.
    old_path = use_vboxsim(VBOXSIM_BIN_DIR, slot + "/vbox-home");
  }
  void TearDown() override {
    stop_using_vboxsim(VBOXSIM_BIN_DIR, old_path);
    SLOT_DIR_TEST::TearDown();
  }
  std::string old_path;
};

}  // namespace

TEST_F(ENTRY_TEST, MissingJobFileEndsThroughTheRuntime) {
  RUN run = run_keldrun({}, "stderr.txt");
  // An exit status keeps only the low 8 bits, so -108 arrives as 256 - 108 = 148. The full number
  // is checked through the marker file below.
  EXPECT_EQ(run.status, 148);  // -108
  LOG log = split_log(run.err);
  EXPECT_EQ(
      log.driver,
      start_lines_and({"VBOX_JOB::parse(): can't open job file vbox_job.xml",
                       "ERROR: Cannot parse job file: -108",
                       "Job file " + slot + "/vbox_job.xml is missing",
                       "Job end: status -108 (error: fopen() failed); elapsed "
                       "time 0.0 s; CPU time 0.0 s"}));
  // Start-up and the driver's own copy each load the init data.
  EXPECT_EQ(log.runtime,
            (std::vector<std::string>{kStandaloneLine, kStandaloneLine,
                                      "called orvik_finish(-108)"}));
  EXPECT_EQ(read_file("orvik_finish_called"), "-108\n");
  EXPECT_FALSE(path_exists("orvik_lockfile"));  // the slot lock is released
}

TEST_F(ENTRY_TEST, MalformedJobFileEndsWithItsStatus) {
  write_file("vbox_job.xml", "<vbox_job><os_name>Debian</os_name>");
  // Without a value after it, --trickle adds no trickle-up line to the log, so the plain start
  // lines are expected.
  RUN run = run_keldrun({"--trickle"}, "stderr.txt");
  EXPECT_EQ(run.status, 144);  // -112
  EXPECT_EQ(split_log(run.err).driver,
            start_lines_and({"ERROR: Cannot parse job file: -112",
                             "Job file ends before </vbox_job> (reading "
                             "stopped at line 1)",
                             "Job end: status -112 (error: unexpected XML "
                             "tag or syntax); elapsed time 0.0 s; CPU time "
                             "0.0 s"}));
  EXPECT_EQ(read_file("orvik_finish_called"), "-112\n");
}

// The job's used-up duration ends the run right after the job phases, so
// these runs touch no VM.
const std::string kUsedUp = state_file_with(7200, 0);
// The 7200 s come from the state file, not from this run: they are more than the 3600 s the jobs
// below allow.
const char kUsedUpEnd[] =
    "Job end: status 197 (the job's duration was used up before the start); "
    "elapsed time 7200.0 s; CPU time 0.0 s";

TEST_F(ENTRY_TEST, ReadableJobLogsItsSettings) {
  write_file("vbox_job.xml",
             "<vbox_job><minimum_checkpoint_interval>1200"
             "</minimum_checkpoint_interval><heartbeat_filename>hb"
             "</heartbeat_filename><job_duration>3600</job_duration>"
             "</vbox_job>");
  write_file("vbox_checkpoint.xml", kUsedUp);
  // The 600 is the trickle interval. Its line falls between the usual start lines, so
  // start_lines_and() cannot build the expected list here.
  RUN run = run_keldrun({"--trickle", "600", "--nthreads", "2"}, "stderr.txt");
  EXPECT_EQ(run.status, 197);
  // Unlike the two parse failures above, this end leaves no marker file.
  EXPECT_FALSE(path_exists("orvik_finish_called"));
  EXPECT_EQ(split_log(run.err).driver,
            (std::vector<std::string>{
                "keldrun (7.7.26194): starting",
                "Feature: Checkpoint interval offset (N seconds)",
                "Feature: Enabling trickle-ups (Interval: 600.000000)",
                "Detected: VirtualBox VboxManage Interface (Version: 7.2.4)",
                "Detected: Headless Mode Disabled",
                "Detected: Minimum checkpoint interval (1200.000000 seconds)",
                "Detected: Heartbeat check (file: 'hb' every 600.000000 "
                "seconds)",
                kUsedUpEnd}));
}

// The job names neither a heartbeat file nor a checkpoint interval: the first drops its line, the
// second is logged with 600 seconds.
TEST_F(ENTRY_TEST, NoHeartbeatLineWithoutHeartbeatFile) {
  write_file("vbox_job.xml",
             "<vbox_job><job_duration>3600</job_duration></vbox_job>");
  write_file("vbox_checkpoint.xml", kUsedUp);
  RUN run = run_keldrun({}, "stderr.txt");
  EXPECT_EQ(run.status, 197);
  EXPECT_EQ(split_log(run.err).driver,
            start_lines_and(
                {"Detected: Minimum checkpoint interval (600.000000 seconds)",
                 kUsedUpEnd}));
}
