// Runs the real keldrun binary in a temporary slot directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"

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

// Every line must carry the log prefix; returns the messages.
std::vector<std::string> messages(const std::string& err) {
  static const std::regex line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \((\d+)\): (.*)$)");
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    std::string text = err.substr(pos, end - pos);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << text;
    out.push_back(m.size() > 2 ? m[2].str() : text);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

class EntryTest : public SLOT_DIR_TEST {};

}  // namespace

TEST_F(EntryTest, MissingJobFileEndsWithItsStatus) {
  RUN run = run_keldrun({});
  EXPECT_EQ(run.status, 148);  // -108
  EXPECT_EQ(messages(run.err),
            (std::vector<std::string>{
                "keldrun (7.7.26194): starting",
                "VBOX_JOB::parse(): can't open job file vbox_job.xml",
                "ERROR: Cannot parse job file: -108"}));
}

TEST_F(EntryTest, MalformedJobFileEndsWithItsStatus) {
  write_file("vbox_job.xml", "<vbox_job><os_name>Debian</os_name>");
  RUN run = run_keldrun({"--trickle"});
  EXPECT_EQ(run.status, 144);  // -112
  EXPECT_EQ(messages(run.err),
            (std::vector<std::string>{"keldrun (7.7.26194): starting",
                                      "ERROR: Cannot parse job file: -112"}));
}

TEST_F(EntryTest, ReadableJobLogsItsSettings) {
  write_file("vbox_job.xml",
             "<vbox_job><minimum_checkpoint_interval>1200"
             "</minimum_checkpoint_interval><heartbeat_filename>hb"
             "</heartbeat_filename></vbox_job>");
  RUN run = run_keldrun({"--trickle", "600", "--nthreads", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(messages(run.err),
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
  EXPECT_EQ(messages(run.err),
            (std::vector<std::string>{
                "keldrun (7.7.26194): starting",
                "Detected: Minimum checkpoint interval (600.000000 seconds)"}));
}
