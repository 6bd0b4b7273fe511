// How often a running job asks VirtualBox, and how soon it sees what
// happens to its VM: the real keldrun under the client simulator, the
// VirtualBox simulator on PATH. Times come from the simulator's command
// log and the VM log, both of which stamp every line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/job_run.h"

namespace {

// Seconds since the epoch of "2026-12-22T04:00:00.123456789Z"; -1 if not.
double iso_seconds(const std::string& text) {
  struct tm t = {};
  double fraction = 0;
  int n = sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%lf", &t.tm_year, &t.tm_mon,
                 &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &fraction);
  if (n < 6) return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<double>(timegm(&t)) + (n == 7 ? fraction : 0);
}

struct CALL {
  double at;         // when the record was written
  std::string args;  // quoted, after "-q"
};

class SUPERVISION_TEST : public JOB_RUN_TEST {
 protected:
  // Every call of the command log with its time.
  std::vector<CALL> timed_calls() {
    std::vector<CALL> out;
    std::istringstream lines(read_file(vbox_home + "/vboxsim-commands.log"));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.compare(0, 5, "call ") != 0) continue;
      size_t time = line.find(' ', 5);
      size_t at = line.find(": ");
      if (time == std::string::npos || at == std::string::npos) continue;
      out.push_back({iso_seconds(line.substr(time + 1, at - time - 1)),
                     line.substr(at + 2)});
    }
    return out;
  }
  // The time of the first call holding `word` at or after `since`; -1.
  double first_call(const std::string& word, double since) {
    for (const CALL& c : timed_calls()) {
      if (c.at >= since && c.args.find(word) != std::string::npos) return c.at;
    }
    return -1;
  }
  // Runs the job and keeps the last VBox.log seen while it ran (the
  // tear-down deletes it).
  RUN_RESULT run_watching_the_vm_log(const std::string& job) {
    std::atomic<bool> done(false);
    const std::string path = task + "/" + vm_name + "/Logs/VBox.log";
    std::thread watcher([&] {
      while (!done) {
        std::string text = read_file(path);
        if (text.size() >= vm_log.size()) vm_log = text;
        usleep(5000);
      }
    });
    RUN_RESULT r = run_keldrun(job);
    done = true;
    watcher.join();
    return r;
  }
  // When the VM log's first line holding `text` was written; -1.
  double vm_log_time(const std::string& text) const {
    size_t opened = vm_log.find("Log opened ");
    size_t at = vm_log.find(text);
    if (opened == std::string::npos || at == std::string::npos) return -1;
    double start = iso_seconds(vm_log.substr(opened + 11, 40));
    size_t line = vm_log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    int h = 0, m = 0;
    double s = 0;
    if (sscanf(vm_log.c_str() + line, "%d:%d:%lf", &h, &m, &s) != 3) {
      return -1;
    }
    return start + h * 3600 + m * 60 + s;
  }
  std::string vm_log;
};

TEST_F(SUPERVISION_TEST, QuietJobAsksVirtualBoxAtMostSixTimesIn28Seconds) {
  RUN_RESULT r = run_keldrun(job_with("<job_duration>34</job_duration>\n"));
  ASSERT_EQ(exit_status(r), 0) << log;
  double started = first_call("\"startvm\"", 0);
  ASSERT_GT(started, 0);
  // From a little after the start to the end of the steady state.
  const double from = started + 3, to = from + 28;
  int count = 0;
  std::string seen;
  for (const CALL& c : timed_calls()) {
    if (c.at < from || c.at > to) continue;
    count++;
    seen += c.args + "\n";
  }
  EXPECT_LE(count, 6) << seen;
  EXPECT_GE(count, 2) << seen;  // the safety poll goes on
}

// Each event shows in the VM log or in the VM process's end, and brings
// the poll that sees it: well before the 10 s safety poll would. The gap is
// recorded (about a second here; 2 s is the goal); the bound is loose so
// that a slow build or a loaded machine does not fail it.
struct EVENT_ROW {
  const char* name;
  const char* guest;  // the guest script's body
  const char* rules;  // the simulator's
  const char* mark;   // the VM log's line of the event; null: its process
                      // dies 3 s after the start, without a word
  const char* line;   // keldrun's log line of the reaction
};

void PrintTo(const EVENT_ROW& row, std::ostream* os) { *os << row.name; }

class SUPERVISION_EVENT_TEST : public SUPERVISION_TEST,
                               public testing::WithParamInterface<EVENT_ROW> {};

TEST_P(SUPERVISION_EVENT_TEST, BringsThePollThatSeesIt) {
  const EVENT_ROW& row = GetParam();
  set_guest(row.guest);
  if (*row.rules) write_rules(row.rules);
  run_watching_the_vm_log(job_with("<job_duration>100</job_duration>\n"));
  EXPECT_EQ(log_count(row.line), 1) << log;
  double event =
      row.mark ? vm_log_time(row.mark) : vm_log_time("Log opened ") + 3;
  ASSERT_GT(event, 0) << vm_log;
  double seen = first_call("\"showvminfo\"", event);
  ASSERT_GT(seen, 0);
  RecordProperty("reaction_ms", static_cast<int>((seen - event) * 1000));
  EXPECT_LT(seen - event, 5.0) << vm_log;
}

constexpr char kIdle[] = "exec sleep 600\n";

INSTANTIATE_TEST_SUITE_P(
    Events, SUPERVISION_EVENT_TEST,
    testing::Values(EVENT_ROW{"GuestPowersOff", "sleep 4\nexit 0\n", "",
                              "Machine state changed to 'Stopping'",
                              "VM Premature Shutdown Detected."},
                    EVENT_ROW{"VmProcessDies", kIdle, "vm crash_after=3\n",
                              nullptr, "VM Premature Shutdown Detected."},
                    EVENT_ROW{"GuruMeditation", kIdle,
                              "vm crash_after=3 kind=gurumeditation\n",
                              "Machine state changed to 'GuruMeditation'",
                              "VM Premature Shutdown Detected."},
                    // Someone else's commands, sent from the guest's side.
                    EVENT_ROW{"SavedBySomeoneElse",
                              "sleep 4\nsetsid VBoxManage -q controlvm "
                              "\"$VBOXSIM_VM_NAME\" savestate "
                              ">/dev/null 2>&1 &\nexec sleep 600\n",
                              "", "Machine state changed to 'Saving'",
                              "VM Premature Shutdown Detected."},
                    EVENT_ROW{"PoweredOffBySomeoneElse",
                              "sleep 4\nsetsid VBoxManage -q controlvm "
                              "\"$VBOXSIM_VM_NAME\" poweroff "
                              ">/dev/null 2>&1 &\nexec sleep 600\n",
                              "", "Machine state changed to 'Stopping'",
                              "VM Premature Shutdown Detected."}),
    [](const testing::TestParamInfo<EVENT_ROW>& param) {
      return std::string(param.param.name);
    });

}  // namespace
