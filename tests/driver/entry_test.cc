// Runs the real keldrun binary in a temporary slot directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"
#include "util/files.h"

namespace {

struct RUN {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

RUN run_keldrun(const std::vector<std::string>& args) {
  RUN run;
  pid_t pid = fork();
  if (pid == 0) {
    FILE* err = freopen("stderr.txt", "w", stderr);
    if (!err) _exit(99);
    std::vector<const char*> argv = {KELDRUN_BINARY};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(KELDRUN_BINARY, const_cast<char* const*>(argv.data()));
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = read_file("stderr.txt");
  return run;
}

// The log of one run, split by writer: the driver's lines carry the date,
// the runtime's only the time. Any other line fails the test.
struct LOG {
  std::vector<std::string> driver;
  std::vector<std::string> runtime;
};

LOG split_log(const std::string& err) {
  static const std::regex driver_line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(\d+\): (.*)$)");
  static const std::regex runtime_line(R"(^\d\d:\d\d:\d\d \(\d+\): (.*)$)");
  LOG log;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    std::string text = err.substr(pos, end - pos);
    std::smatch m;
    if (std::regex_match(text, m, driver_line)) {
      log.driver.push_back(m[1].str());
    } else if (std::regex_match(text, m, runtime_line)) {
      log.runtime.push_back(m[1].str());
    } else {
      ADD_FAILURE() << "unexpected line: " << text;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return log;
}

const char kStandaloneLine[] =
    "Can't open init data file - running in standalone mode";

class EntryTest : public SLOT_DIR_TEST {};

}  // namespace

TEST_F(EntryTest, MissingJobFileEndsThroughTheRuntime) {
  RUN run = run_keldrun({});
  EXPECT_EQ(run.status, 148);  // -108
  LOG log = split_log(run.err);
  EXPECT_EQ(log.driver,
            (std::vector<std::string>{
                "keldrun (7.7.26194): starting",
                "VBOX_JOB::parse(): can't open job file vbox_job.xml",
                "ERROR: Cannot parse job file: -108",
                "Job file " + slot + "/vbox_job.xml is missing"}));
  // Start-up and the driver's own copy each load the init data.
  EXPECT_EQ(log.runtime,
            (std::vector<std::string>{kStandaloneLine, kStandaloneLine,
                                      "called orvik_finish(-108)"}));
  EXPECT_EQ(read_file("orvik_finish_called"), "-108\n");
  EXPECT_FALSE(path_exists("orvik_lockfile"));  // the slot lock is released
}

TEST_F(EntryTest, MalformedJobFileEndsWithItsStatus) {
  write_file("vbox_job.xml", "<vbox_job><os_name>Debian</os_name>");
  RUN run = run_keldrun({"--trickle"});
  EXPECT_EQ(run.status, 144);  // -112
  EXPECT_EQ(
      split_log(run.err).driver,
      (std::vector<std::string>{
          "keldrun (7.7.26194): starting", "ERROR: Cannot parse job file: -112",
          "Job file ends before </vbox_job> (reading stopped at line "
          "1)"}));
  EXPECT_EQ(read_file("orvik_finish_called"), "-112\n");
}

TEST_F(EntryTest, ReadableJobLogsItsSettings) {
  write_file("vbox_job.xml",
             "<vbox_job><minimum_checkpoint_interval>1200"
             "</minimum_checkpoint_interval><heartbeat_filename>hb"
             "</heartbeat_filename></vbox_job>");
  RUN run = run_keldrun({"--trickle", "600", "--nthreads", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file("orvik_finish_called"), "0\n");
  EXPECT_EQ(split_log(run.err).driver,
            (std::vector<std::string>{
                "keldrun (7.7.26194): starting",
                "Detected: Minimum checkpoint interval (1200.000000 seconds)",
                "Detected: Heartbeat check (file: 'hb' every 600.000000 "
                "seconds)"}));
}

TEST_F(EntryTest, NoHeartbeatLineWithoutHeartbeatFile) {
  write_file("vbox_job.xml", "<vbox_job></vbox_job>");
  RUN run = run_keldrun({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(split_log(run.err).driver,
            (std::vector<std::string>{
                "keldrun (7.7.26194): starting",
                "Detected: Minimum checkpoint interval (600.000000 seconds)"}));
}
