// Run control when the VM or VirtualBox misbehaves.
#include "vm/vboxmanage/run_control.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cctype>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/vboxmanage/run_control_fixture.h"
#include "util/error_numbers.h"
#include "vm/vbm_popen.h"

namespace {

// True while a simulator VM process of the machine `uuid` exists.
bool vm_process_runs(const std::string& uuid) {
  // Walks the process directories in /proc and searches their command lines, so a process is found
  // even when its process ID is not known to the test.
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    // Process directories are named by number; the other entries are skipped. The cast is needed
    // because isdigit is undefined for negative char values.
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::string cmdline =
        read_file(std::string("/proc/") + entry->d_name + "/cmdline");
    // Both texts are required, since a command line of some other program may also contain the
    // UUID. The arguments are separated by NUL bytes, which std::string::find searches across.
    if (cmdline.find("vboxsim-vm-process") != std::string::npos &&
        cmdline.find(uuid) != std::string::npos) {
      found = true;
    }
  }
  closedir(proc);
  return found;
}

// The parameter is the kind of crash. It serves both as the word in the simulator rule and as the
// state name expected in the log.
class CRASH_TEST : public RUN_CONTROL_TEST,
                   public ::testing::WithParamInterface<const char*> {};

TEST_P(CRASH_TEST, CrashSetsHasCrashed) {
  const std::string kind = GetParam();
  // Written before the VM is started, so that the crash is already scheduled when start_vm runs.
  write_rules("vm name=orvik_0123456789abcdef crash_after=0.3 kind=" + kind +
              "\n");
  create_vm();
  STEPPING_CLOCK clock;
  ASSERT_EQ(vm.start_vm(), 0);
  STDERR_CAPTURE capture;
  EXPECT_TRUE(poll_until([&] { return vm.has_crashed; }, true));
  EXPECT_FALSE(vm.is_up);
  const std::vector<std::string> log = log_messages(capture.stop());
  // A crash is reported as a change of state from "running" to the crash state. The message for an
  // ordinary departure from the running states must not appear besides it.
  EXPECT_TRUE(has_message(
      log,
      "VM state change detected. (old = 'running', new = '" + kind + "')"));
  EXPECT_FALSE(has_message(
      log, "VM is no longer is a running state. It is in '" + kind + "'."));
}

// A VM in guru meditation keeps its process and the session until it is
// powered off (or killed, when it ignores that); an aborted one has neither.
TEST_F(RUN_CONTROL_TEST, PowerOffAfterACrashStopsWhatStillRuns) {
  // The state left behind tells how the VM ended: "poweroff" if it obeyed the command, "aborted"
  // if its process was killed or had already died. In the last case there is nothing to stop, so
  // only the opening line is logged.
  const struct {
    const char* rule;
    const char* log_after_opening;  // "" for none
    const char* state_after;
  } rows[] = {
      {"kind=gurumeditation", "Successfully stopped VM.", "poweroff"},
      {"kind=gurumeditation ignore=poweroff", "VM was successfully terminated.",
       "aborted"},
      {"kind=aborted", "", "aborted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    // Clears away the previous row's VM so that the name is free again. In the first row there is
    // none yet, and the outcome of these calls is not looked at.
    vboxmanage("vboxsim-cleanup");
    vboxmanage("unregistervm " + name + " --delete");
    write_rules(std::string("vm name=orvik_0123456789abcdef crash_after=0.3 ") +
                row.rule + "\n");
    create_vm(kIdleGuest);
    STEPPING_CLOCK clock;
    STDERR_CAPTURE quiet;
    ASSERT_EQ(vm.start_vm(), 0);
    // Read while the VM runs, to search for its process by UUID after the power-off.
    const std::string uuid = vm_info("UUID");
    ASSERT_TRUE(poll_until([&] { return vm.has_crashed; }));
    quiet.stop();
    // A second capture, so that the log checked below begins with the power-off and holds nothing
    // of the start or the crash.
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.power_off_vm(), 0);
    const std::vector<std::string> log = log_messages(capture.stop());
    // front and back are undefined on an empty vector, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Powering off VM.");
    if (*row.log_after_opening)
      EXPECT_EQ(log.back(), row.log_after_opening);
    else
      EXPECT_EQ(log.size(), 1u);
    // The state is waited for, not read once, because VirtualBox may take a moment to notice that
    // a killed process is gone.
    EXPECT_EQ(wait_for_info("VMState", row.state_after, 5), row.state_after);
    EXPECT_TRUE(wait_until_gone(vm.vm_process_id));
    EXPECT_FALSE(vm_process_runs(uuid));
    // The same vm object serves the next row. Process ID and start flag are put back so that the
    // next start does not take the dead process for its own.
    vm.vm_process_id = 0;
    vm.start_confirmed = false;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CRASH_TEST,
                         ::testing::Values("aborted", "gurumeditation"));

// VirtualBox 7: the VM process dies while it restores a saved state.
TEST_F(RUN_CONTROL_TEST, AbortedSavedReadsAsStoppedAndCrashed) {
  // Keeps the VM restoring for long enough that the kill below hits it in the middle.
  write_rules("set restore_delay 60\n");
  create_vm();
  start_vm_directly();
  // With a saved state in place, the start that follows restores the VM instead of booting it.
  vboxmanage("controlvm " + quoted(vm.vm_instance_name) + " savestate");
  STEPPING_CLOCK clock;
  STDERR_CAPTURE quiet;
  ASSERT_EQ(vm.start_vm(), 0);
  ASSERT_TRUE(poll_until([&] { return vm.is_restoring; }));
  // SIGKILL cannot be caught, so the process has no chance to leave the restoring state in an
  // orderly way.
  ASSERT_EQ(kill(vm.vm_process_id, SIGKILL), 0);
  EXPECT_TRUE(poll_until([&] { return vm.has_crashed; }, true));
  quiet.stop();
  // "aborted-saved" is a state of its own, different from "aborted". It has to count as a crash
  // too and must clear is_restoring along with is_up.
  EXPECT_EQ(vm_info("VMState"), "aborted-saved");
  EXPECT_FALSE(vm.is_up);
  EXPECT_FALSE(vm.is_restoring);
}

// VirtualBox 5.0 and later: a snapshot of a paused VM is "onlinesnapshotting".
TEST_F(RUN_CONTROL_TEST, SnapshotOfAPausedVmKeepsItUp) {
  // Stretches the snapshot so that polling gets to see the passing state.
  write_rules("set snapshot_delay 2\n");
  create_vm();
  start_vm_directly();
  MANUAL_CLOCK clock;
  STDERR_CAPTURE capture;
  ASSERT_EQ(vm.pause_vm(), 0);
  ASSERT_TRUE(poll_until(
      [] { return vboxmanage::last_reported_vm_state() == "paused"; }, true));
  // Taken on a second thread, so that this one can poll while the snapshot command is still at
  // work.
  std::thread taker([this] {
    vboxmanage("snapshot " + quoted(vm.vm_instance_name) + " take orvik_60");
  });
  // Stored and checked after the join: a fatal assertion here would leave the test with the thread
  // still joinable, and destroying such a std::thread ends the whole program.
  bool seen = poll_until(
      [] {
        return vboxmanage::last_reported_vm_state() == "onlinesnapshotting";
      },
      true);
  // Read before the join, because the question is whether the VM counted as up during the
  // snapshot, not after it.
  bool up_during = vm.is_up;
  taker.join();
  const std::vector<std::string> log = log_messages(capture.stop());
  EXPECT_TRUE(seen);
  EXPECT_TRUE(up_during);
  EXPECT_FALSE(vm.has_crashed);
  EXPECT_FALSE(has_message(log,
                           "VM is no longer is a running state. It is in "
                           "'onlinesnapshotting'."));
}

// A VM that ignores the stop request, and what the forced kill leaves.
struct IGNORED_STOP {
  // The command the simulated VM ignores, used as the word in its rule.
  const char* ignored;
  // A pointer to the member function, so that power_off_vm and save_vm_state go through the same
  // test body.
  int (vboxmanage::VBOX_VM::*stop)();
  // When false, the test sets the process ID to 0 before the stop, which leaves the forced kill
  // without a target.
  bool pid_known;
  int result;
  std::vector<std::string> log;
  const char* state_after;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, in place
// of a dump of the struct's bytes.
void PrintTo(const IGNORED_STOP& row, std::ostream* os) {
  *os << row.ignored << (row.pid_known ? "" : ", pid unknown");
}

class IGNORED_STOP_TEST : public RUN_CONTROL_TEST,
                          public ::testing::WithParamInterface<IGNORED_STOP> {};

TEST_P(IGNORED_STOP_TEST, IsKilledAfterFiveMinutes) {
  const IGNORED_STOP& row = GetParam();
  write_rules(std::string("vm name=orvik_0123456789abcdef ignore=") +
              row.ignored + "\n");
  create_vm();
  start_vm_directly();
  MANUAL_CLOCK clock;
  ASSERT_EQ(vm.read_vm_process_id(), 0);
  // Must come after the read above, which fills in the process ID.
  if (!row.pid_known) vm.vm_process_id = 0;
  // Lets vm learn that the machine is up. A stop of a VM that is not up sends no command, and
  // there would be nothing to time out.
  vm.poll_vm(false);
  STDERR_CAPTURE capture;
  // The outer parentheses are needed, because a call binds more tightly than the .* operator.
  EXPECT_EQ((vm.*row.stop)(), row.result);
  EXPECT_EQ(log_messages(capture.stop()), row.log);
  // The five minutes are counted by the manual clock. The margin of 2 allows for small extra
  // pauses around the 300 seconds.
  EXPECT_GE(clock.slept(), 300);
  EXPECT_LE(clock.slept(), 302);
  EXPECT_EQ(wait_for_info("VMState", row.state_after, 5), row.state_after);
}

// With the process ID known, an ignored power-off or save ends in a kill, the result 0 and the
// state "aborted". With it unknown, the same power-off gives ERR_KILL and the VM goes on running.
INSTANTIATE_TEST_SUITE_P(
    Rows, IGNORED_STOP_TEST,
    ::testing::Values(IGNORED_STOP{"poweroff",
                                   &vboxmanage::VBOX_VM::power_off_vm,
                                   true,
                                   0,
                                   {"Powering off VM.",
                                    "VM did not power off when requested.",
                                    "VM was successfully terminated."},
                                   "aborted"},
                      IGNORED_STOP{
                          "savestate",
                          &vboxmanage::VBOX_VM::save_vm_state,
                          true,
                          0,
                          {"Stopping VM.", "VM did not stop when requested.",
                           "VM was successfully terminated."},
                          "aborted"},
                      IGNORED_STOP{"poweroff",
                                   &vboxmanage::VBOX_VM::power_off_vm,
                                   false,
                                   ERR_KILL,
                                   {"Powering off VM.",
                                    "VM did not power off when requested.",
                                    "VM was NOT successfully terminated."},
                                   "running"}));

TEST_F(RUN_CONTROL_TEST, StopOfAVmThatIsNotUpSendsNothing) {
  // Both ways of stopping still log their opening line and return 0 for a VM that is not up. The
  // empty replay file shows that VirtualBox was not asked anything.
  const struct {
    int (vboxmanage::VBOX_VM::*stop)();
    const char* opening;
  } rows[] = {{&vboxmanage::VBOX_VM::power_off_vm, "Powering off VM."},
              {&vboxmanage::VBOX_VM::save_vm_state, "Stopping VM."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.opening);
    STDERR_CAPTURE capture;
    EXPECT_EQ((vm.*row.stop)(), 0);
    EXPECT_EQ(log_messages(capture.stop()),
              std::vector<std::string>{row.opening});
  }
  EXPECT_EQ(replay(), "");
}

TEST_F(RUN_CONTROL_TEST, LogWithoutProcessIdTimesOutAfter46Waits) {
  // The VM itself starts, but its log lacks the line from which the process ID is read, so
  // start_vm waits for something that does not come.
  write_rules("vm name=orvik_0123456789abcdef no_pid_line\n");
  create_vm();
  MANUAL_CLOCK clock;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.start_vm(), ERR_TIMEOUT);
  const std::vector<std::string> log = log_messages(capture.stop());
  EXPECT_EQ(log.back(), "VM failed to start.");
  // Comparing the list of calls pins both the number and the length of the waits: 46 sleeps of one
  // second, and no other pause.
  EXPECT_EQ(clock.calls(), std::vector<std::string>(46, "sleep 1"));
  EXPECT_FALSE(vm.start_confirmed);
  EXPECT_EQ(vm.vm_process_id, 0);
  EXPECT_EQ(vm.read_vm_process_id(), ERR_NOT_FOUND);
}

// The VM runs although start_vm gave up on it; the tear-down must find out.
TEST_F(RUN_CONTROL_TEST, TearDownAfterAStartTimeOutLeavesNoVm) {
  write_rules("vm name=orvik_0123456789abcdef no_pid_line\n");
  create_vm(kIdleGuest);
  // Taken now, since the machine can no longer be asked once the tear-down has unregistered it.
  const std::string uuid = vm_info("UUID");
  STEPPING_CLOCK clock;
  STDERR_CAPTURE capture;
  ASSERT_EQ(vm.start_vm(), ERR_TIMEOUT);
  // This pair is the situation under test: VirtualBox has the VM running while vm holds it to be
  // down. A tear-down that trusted is_up would send no power-off and leave the process behind.
  ASSERT_EQ(vm_info("VMState"), "running");
  ASSERT_FALSE(vm.is_up);
  vm.tear_down_vm();
  const std::vector<std::string> log = log_messages(capture.stop());
  EXPECT_TRUE(has_message(log, "Successfully stopped VM."));
  EXPECT_NE(replay().find("controlvm " + name + " poweroff"),
            std::string::npos);
  EXPECT_EQ(vboxmanage("list vms").find(uuid), std::string::npos);
  EXPECT_FALSE(vm_process_runs(uuid));
}

TEST_F(RUN_CONTROL_TEST, FailedStartCommandReturnsItsCode) {
  write_rules("fail cmd=startvm code=E_FAIL\n");
  create_vm();
  // Leaves the start command without a headless option, so the expected command line below is just
  // "startvm" and the name.
  vm.run_headless = false;
  MANUAL_CLOCK clock;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.start_vm(), VBM_E_FAIL);
  EXPECT_EQ(log_messages(capture.stop()).back(), "VM failed to start.");
  // A refused command is final. There is no wait for a process ID, and the comparison below shows
  // that no second VBoxManage command is sent.
  EXPECT_EQ(clock.slept(), 0);
  EXPECT_EQ(lines_with(replay(), "VBoxManage"),
            std::vector<std::string>{control_line("startvm " + name)});
}

// VirtualBox refuses these starts itself: no VM process stays, no wait.
TEST_F(RUN_CONTROL_TEST, StartWithoutTheDriverOrTheBridgedInterfaceFails) {
  struct ROW {
    const char* rules;
    const char* adapter;  // null: NAT
    int result;  // the first "(0x" is the exit code's "(0x1)" when one shows
  } rows[] = {
      {"host kernel_warning=modules\n", nullptr, 1},
      {"host kernel_warning=compilation\n", nullptr, 1},
      {"", "", VBM_E_FAIL},
      {"host no_bridged\n", "eth0", VBM_E_FAIL},
  };
  create_vm();
  MANUAL_CLOCK clock;
  // The rows share one VM, and the adapter setting stays on it from one row to the next. The rows
  // without an adapter therefore have to come first.
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.rules) + (row.adapter ? row.adapter : ""));
    write_rules(row.rules);
    // Tests the pointer and not the text, so only null leaves the network card as create_vm set it
    // up.
    if (row.adapter) {
      expect_quiet("modifyvm " + name + " --nic1 bridged --bridgeadapter1 " +
                   quoted(row.adapter));
    }
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.start_vm(), row.result);
    EXPECT_EQ(log_messages(capture.stop()).back(), "VM failed to start.");
    // The VM must be back in "poweroff", which also lets the next row start it again.
    EXPECT_EQ(vm_info("VMState"), "poweroff");
  }
  EXPECT_EQ(clock.slept(), 0);
}

TEST_F(RUN_CONTROL_TEST, FailedStopCommandKillsWithoutWaiting) {
  // Limited to the poweroff argument, so other controlvm commands would still work.
  write_rules("fail cmd=controlvm arg=poweroff code=E_FAIL\n");
  create_vm();
  start_vm_directly();
  // The kill needs the process ID and the stop needs is_up. These two calls supply them, since the
  // VM was started without start_vm.
  ASSERT_EQ(vm.read_vm_process_id(), 0);
  vm.poll_vm(false);
  MANUAL_CLOCK clock;
  STDERR_CAPTURE capture;
  // The result is 0 although the command failed: what counts is that the VM is down in the end,
  // here by the kill.
  EXPECT_EQ(vm.power_off_vm(), 0);
  EXPECT_EQ(log_messages(capture.stop()),
            (std::vector<std::string>{
                "Powering off VM.",
                "Error in poweroff VM for VM: " + std::to_string(VBM_E_FAIL),
                "VM did not power off when requested.",
                "VM was successfully terminated."}));
  // An ignored request is given five minutes, but a refused one has nothing to wait for, so the
  // kill follows at once.
  EXPECT_EQ(clock.slept(), 0);
  EXPECT_EQ(wait_for_info("VMState", "aborted", 5), "aborted");
}

// VirtualBox refuses to save or power off a VM that is still starting or
// restoring; the request is made again once the state has settled, instead
// of killing the VM. A save is refused in one line without a code, whose
// form follows the release. The rows run in turn on one VM.
TEST_F(RUN_CONTROL_TEST, StopRefusedInAPassingStateWaitsForItToSettle) {
  create_vm(kIdleGuest);
  // 0x80BB0002 is 2159738882 and does not fit a signed 32-bit int. The cast makes it -2135228414,
  // the form in which the log prints the code.
  const int invalid_state = static_cast<int>(0x80BB0002u);
  // The order of the rows matters, because the state one row leaves decides how the next one
  // starts. After a power-off the VM boots and is "starting"; after a save it restores and is
  // "restoring". The row that ends "saved" thus comes right before one that needs "restoring".
  const struct {
    int (vboxmanage::VBOX_VM::*stop)();
    const char* version;
    const char* passing;  // the state when the request comes
    const char* item;
    int code;             // of the refusal
    const char* refusal;  // its first line
    const char* opening;  // logged first
    const char* after;
  } rows[] = {
      {&vboxmanage::VBOX_VM::power_off_vm, "7.2.4", "starting", "poweroff VM",
       invalid_state,
       "VBoxManage: error: Invalid machine state: Starting (must be Running, "
       "Paused or Stuck)",
       "Powering off VM.", "poweroff"},
      {&vboxmanage::VBOX_VM::save_vm_state, "7.0.10", "starting", "stop VM",
       VBM_E_FAIL,
       "VBoxManage: error: Machine in invalid state 11 -- starting.",
       "Stopping VM.", "saved"},
      {&vboxmanage::VBOX_VM::save_vm_state, "6.1.40", "restoring", "stop VM",
       VBM_E_FAIL,
       "VBoxManage: error: Machine in invalid state 13 -- restoring",
       "Stopping VM.", "saved"},
      {&vboxmanage::VBOX_VM::power_off_vm, "7.2.4", "restoring", "poweroff VM",
       invalid_state,
       "VBoxManage: error: Invalid machine state: Restoring (must be Running, "
       "Paused or Stuck)",
       "Powering off VM.", "poweroff"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.item) + " while " + row.passing + " at " +
                 row.version);
    // The delays hold the VM in the passing state long enough for the stop request to arrive in
    // it.
    write_rules(std::string("set start_delay 4\nset restore_delay 4\n") +
                "set version " + row.version + "\n");
    vm.detected_version = row.version;
    vboxmanage("startvm " + quoted(vm.vm_instance_name) + " --type headless");
    // If the VM had already settled, the request would succeed at the first attempt and the row
    // would test nothing.
    ASSERT_EQ(vm_info("VMState"), row.passing);
    MANUAL_CLOCK clock;
    // While keldrun waits, the VM really moves on.
    clock.before_each_sleep([&] {
      // The manual clock takes no real time, but the simulated VM needs some. Each counted sleep
      // therefore waits until the state changes, for at most 1500 rounds of 20 ms, about 30
      // seconds.
      for (int i = 0; i < 1500 && vm_info("VMState") == row.passing; i++) {
        usleep(20000);
      }
    });
    STDERR_CAPTURE capture;
    EXPECT_EQ((vm.*row.stop)(), 0);
    const std::string err = capture.stop();
    EXPECT_EQ(log_messages(err), (std::vector<std::string>{
                                     row.opening,
                                     "Error in " + std::string(row.item) +
                                         " for VM: " + std::to_string(row.code),
                                     "Successfully stopped VM."}));
    // The newlines on both sides make this match the complete first line of the command's output,
    // not just a part of it.
    EXPECT_NE(err.find("\nOutput:\n" + std::string(row.refusal) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(vm_info("VMState"), row.after);
  }
  // The replay file covers all four rows, with two requests in each: the refused one and the
  // repeat that succeeds, 4 * 2 = 8.
  EXPECT_EQ(lines_with(replay(), "controlvm").size(), 8u) << replay();
}

// A VM in guru meditation is never saved: the refusal ends the request at
// once, and the VM is killed.
TEST_F(RUN_CONTROL_TEST, SaveRefusedInGuruMeditationKillsWithoutWaiting) {
  write_rules(
      "set version 7.0.10\n"
      "vm name=orvik_0123456789abcdef crash_after=0.3 kind=gurumeditation\n");
  create_vm();
  STEPPING_CLOCK start_clock;
  ASSERT_EQ(vm.start_vm(), 0);
  // is_stuck has to be set before the save, as it tells this refusal from one in a passing state,
  // which would be worth repeating.
  ASSERT_TRUE(poll_until([&] { return vm.is_stuck; }));
  MANUAL_CLOCK clock;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.save_vm_state(), 0);
  const std::string err = capture.stop();
  EXPECT_EQ(log_messages(err),
            (std::vector<std::string>{
                "Stopping VM.",
                "Error in stop VM for VM: " + std::to_string(VBM_E_FAIL),
                "VM did not stop when requested.",
                "VM was successfully terminated."}));
  EXPECT_NE(err.find("Machine in invalid state 8 -- guru meditation."),
            std::string::npos)
      << err;
  // One second in total, against the 300 that an ignored request is given: guru meditation does
  // not settle by itself.
  EXPECT_EQ(clock.slept(), 1);
  EXPECT_EQ(wait_for_info("VMState", "aborted", 5), "aborted");
}

TEST_F(RUN_CONTROL_TEST, PauseAndResumeRetryFailures) {
  // The first two pauses and the first resume fail, after which the commands work again.
  write_rules(
      "fail cmd=controlvm arg=pause times=2 code=E_FAIL\n"
      "fail cmd=controlvm arg=resume times=1 code=E_FAIL\n");
  create_vm();
  start_vm_directly();
  MANUAL_CLOCK clock;
  EXPECT_EQ(vm.pause_vm(), 0);
  EXPECT_TRUE(vm.is_paused);
  EXPECT_EQ(vm.resume_vm(), 0);
  EXPECT_FALSE(vm.is_paused);
  // One second before each repeat: two for the pause and one for the resume make three sleeps.
  EXPECT_EQ(clock.calls(), std::vector<std::string>(3, "sleep 1"));
  EXPECT_EQ(vm_info("VMState"), "running");
}

}  // namespace
