// How the runner watches a command: its own end ends the wait whatever its
// descendants do, a stopped command is continued or ended, the client can
// cut a command short, and a wall clock that jumps spends no time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/manual_clock.h"
#include "tests/vm/fake_vboxmanage.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "vm/shell_command.h"
#include "vm/vbm_popen.h"

namespace {

const char kCutShortLine[] = "Cut short: the client asked the task to end.\n";

// True when `pid` is gone or only a zombie waiting for its parent.
bool process_ended(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// Waits for `done` (a generous bound, so that a broken runner fails the
// test instead of hanging it).
template <typename DONE>
bool wait_for(DONE done, double seconds = 20) {
  auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// The first pid written to "pids".
int first_pid() {
  int pid = 0;
  return sscanf(read_file("pids").c_str(), "%d", &pid) == 1 ? pid : 0;
}

std::atomic<bool> client_wants_end{false};
bool client_end_check() { return client_wants_end; }

class COMMAND_WATCH_TEST : public FAKE_VBOXMANAGE_TEST {
 protected:
  void SetUp() override {
    FAKE_VBOXMANAGE_TEST::SetUp();
    client_wants_end = false;
  }
  void TearDown() override {
    set_command_cut_short(nullptr);
    FAKE_VBOXMANAGE_TEST::TearDown();
  }
};

}  // namespace

// A command that leaves a daemon on its output is done at its own end,
// not when the daemon lets go of the pipe: a silent one is dropped once the
// pipe is quiet, a chattering one after the grace; either is killed.
TEST_F(COMMAND_WATCH_TEST,
       CommandsOwnEndEndsTheWaitThoughADaemonHoldsItsOutput) {
  struct ROW {
    const char* name;
    const char* daemon;
  } rows[] = {
      {"silent for 60 s", "(sleep 60; echo late) &"},
      {"writing all the time", "(while :; do echo tick; sleep 0.05; done) &"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("pids");
    fake_vboxmanage(std::string("echo partial\n") + row.daemon +
                    "\necho $! > pids.tmp && mv pids.tmp pids");
    COMMAND_WATCH watch;
    std::string output;
    COMMAND_RUN run;
    auto started = std::chrono::steady_clock::now();
    int result = run_command_line("VBoxManage -q list vms", watch, output, run);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.descendant_killed);
    EXPECT_EQ(output.compare(0, 8, "partial\n"), 0) << output;
    EXPECT_EQ(output.find("late"), std::string::npos);
    // The daemon alone would have held the wait for 60 s.
    EXPECT_LT(seconds_since(started), 30);
    int daemon = first_pid();
    ASSERT_NE(daemon, 0);
    EXPECT_TRUE(wait_for([daemon] { return process_ended(daemon); })) << daemon;
  }
}

// A command stopped once goes on after SIGCONT; one that keeps stopping is
// ended with its group at the stop limit, long before the time limit.
TEST_F(COMMAND_WATCH_TEST, StoppedCommandIsContinuedOrEndedAtTheStopLimit) {
  struct ROW {
    const char* name;
    const char* script;
    int result;
    const char* output;
    bool stayed_stopped;
  } rows[] = {
      {"stops itself once",
       "echo $$ > pids.tmp && mv pids.tmp pids\n"
       "kill -STOP $$\n"
       "echo resumed",
       0, "resumed\n", false},
      {"keeps stopping itself",
       "echo $$ > pids.tmp && mv pids.tmp pids\n"
       "echo stopping\n"
       "while :; do kill -STOP $$; done",
       ERR_TIMEOUT, "stopping\n", true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("pids");
    fake_vboxmanage(row.script);
    COMMAND_WATCH watch;
    watch.stopped_limit = 2;
    std::string output;
    COMMAND_RUN run;
    auto started = std::chrono::steady_clock::now();
    int result = run_command_line("VBoxManage -q list vms", watch, output, run);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(output, row.output);
    EXPECT_EQ(run.stayed_stopped, row.stayed_stopped);
    EXPECT_LT(seconds_since(started), watch.time_limit / 10);
    int child = first_pid();
    ASSERT_NE(child, 0);
    EXPECT_TRUE(process_ended(child)) << child;
  }
}

// The client's request ends a running command at once, its group killed,
// with the one result that says so; the command is not tried again.
TEST_F(COMMAND_WATCH_TEST, ClientsRequestCutsARunningCommandShort) {
  fake_vboxmanage(
      "echo partial\n"
      "sleep 1000 &\n"
      "echo \"$$ $!\" > pids.tmp && mv pids.tmp pids\n"
      "wait");
  set_command_cut_short(client_end_check);
  std::thread client([] {
    wait_for([] { return path_exists("pids"); });
    client_wants_end = true;
  });
  std::string command = "list hostinfo";
  std::string output;
  STDERR_CAPTURE capture;
  int result = vbm_popen(command, output, "host info", true, true, true);
  std::string err = capture.stop();
  client.join();
  EXPECT_EQ(result, RESULT_CUT_SHORT);
  EXPECT_TRUE(command_was_cut_short());
  EXPECT_EQ(output, std::string("partial\n") + kCutShortLine);
  EXPECT_NE(err.find("Error in host info for VM: -1001\n"), std::string::npos)
      << err;
  EXPECT_EQ(read_file("vbox_replay.txt"), "VBoxManage -q list hostinfo\n");
  int shell = 0, grandchild = 0;
  ASSERT_EQ(sscanf(read_file("pids").c_str(), "%d %d", &shell, &grandchild), 2);
  EXPECT_TRUE(process_ended(shell)) << shell;
  EXPECT_TRUE(wait_for([grandchild] { return process_ended(grandchild); }))
      << grandchild;
  // Installing the check again starts with a clean record.
  set_command_cut_short(client_end_check);
  EXPECT_FALSE(command_was_cut_short());
}

// Heard before a command starts and in the pause between attempts, so a
// run of commands (or of retries) ends at the next one.
TEST_F(COMMAND_WATCH_TEST, ClientsRequestIsHeardBetweenCommandsAndAttempts) {
  struct ROW {
    const char* name;
    bool asked_before;  // else asked once the first attempt has run
    int attempts;
  } rows[] = {
      {"before the start", true, 0},
      {"in the pause after a locked session", false, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("attempts");
    MANUAL_CLOCK clock;
    fake_with_replies();
    write_file("reply",
               "VBoxManage: error: The machine is locked\n"
               "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
               "(0x80bb0007)\n");
    client_wants_end = row.asked_before;
    set_command_cut_short(row.asked_before ? client_end_check : +[] {
      return path_exists("attempts");
    });
    std::string command = "modifyvm \"vm\" --natpf1 \"r,tcp,,1,,1\"";
    std::string output;
    STDERR_CAPTURE capture;
    int result = vbm_popen(command, output, "modify", true, true, true);
    capture.stop();
    EXPECT_EQ(result, RESULT_CUT_SHORT);
    EXPECT_TRUE(command_was_cut_short());
    std::string runs = read_file("attempts");
    EXPECT_EQ(static_cast<int>(std::count(runs.begin(), runs.end(), '\n')),
              row.attempts);
    EXPECT_LE(clock.slept(), 1);
  }
}

// The command's time limit is on the monotonic clock: the wall clock
// stepped two hours forward and one back while a command runs neither
// kills it nor makes it wait longer.
TEST_F(COMMAND_WATCH_TEST, WallClockJumpsDoNotSpendTheTimeLimit) {
  MANUAL_CLOCK clock;
  fake_vboxmanage(
      "touch started\n"
      "while [ ! -f go ]; do sleep 0.01; done\n"
      "echo done");
  std::thread administrator([&clock] {
    wait_for([] { return path_exists("started"); });
    clock.step_wall_clock(2 * 3600);
    clock.step_wall_clock(-3600);
    write_file("go", "");
  });
  std::string output;
  int result = vbm_popen_once("VBoxManage -q list vms", output);
  administrator.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output, "done\n");
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1000);
}
