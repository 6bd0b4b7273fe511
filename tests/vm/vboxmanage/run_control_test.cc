/*
 * Takes a simulated VirtualBox machine through start, pause, resume, save, restore and power off,
 * and compares the controller's flags, messages and commands with what the simulator did. A test
 * writes its simulator rules, registers a machine and has it started by the controller or
 * directly, then polls, which refreshes the flags and the log tail. The last reported state is
 * shared by the whole process and reset by the fixture; only polls with logging change it, so the
 * argument of poll_vm decides which messages appear. The closing tests exercise the process
 * helpers without a machine.
 */
#include "vm/vboxmanage/run_control.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/log_messages.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/vboxmanage/run_control_fixture.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/procinfo.h"

namespace {

TEST_F(RUN_CONTROL_TEST, StartsPausesResumesAndPowersOff) {
  // Holds the VM in 'starting' long enough for a logged poll to report it; two of the expected
  // messages name that state.
  write_rules("set start_delay 1\n");
  STEPPING_CLOCK clock;
  create_vm(kIdleGuest);
  STDERR_CAPTURE capture;
  ASSERT_EQ(vm.start_vm(), 0);
  const int32_t pid = vm.vm_process_id;
  EXPECT_TRUE(vm.start_confirmed);
  EXPECT_TRUE(pid_alive(pid));
  EXPECT_TRUE(poll_until_running());
  EXPECT_TRUE(vm.is_up);
  EXPECT_NE(vm.vm_log_tail.find("Process ID: "), std::string::npos);
  // The guest writes its line some time after the state reads 'running', so it needs a wait of its
  // own.
  EXPECT_TRUE(poll_until(
      [&] { return vm.vm_log_tail.find("guest up") != std::string::npos; }));

  ASSERT_EQ(vm.lower_vm_priority(), 0);
  EXPECT_EQ(getpriority(PRIO_PROCESS, pid), 10);
  ASSERT_EQ(vm.pause_vm(), 0);
  EXPECT_TRUE(vm.is_paused);  // before any poll
  // Pausing puts the nice value back from 10 to 0 and resuming sets 10 again. Linux lets a process
  // lower a nice value only with the permission to do so, which the test therefore needs.
  EXPECT_EQ(getpriority(PRIO_PROCESS, pid), 0);
  // This poll and the one after the resume have to log. Otherwise the changes to 'paused' and back
  // would go unreported and the messages checked below would be missing.
  EXPECT_EQ(vm.poll_vm(true), 0);
  EXPECT_TRUE(vm.is_up && vm.is_paused);
  ASSERT_EQ(vm.resume_vm(), 0);
  EXPECT_FALSE(vm.is_paused);
  EXPECT_EQ(getpriority(PRIO_PROCESS, pid), 10);
  EXPECT_EQ(vm.poll_vm(true), 0);

  EXPECT_EQ(vm.power_off_vm(), 0);
  EXPECT_FALSE(vm.is_up);
  EXPECT_EQ(vm_info("VMState"), "poweroff");
  EXPECT_TRUE(wait_until_gone(pid));
  vm.poll_vm(false);  // sees the process gone
  const std::vector<std::string> log = log_messages(capture.stop());
  EXPECT_EQ(log.front(), "Starting VM. (orvik_0123456789abcdef, slot#0)");
  EXPECT_TRUE(has_message(
      log, "Successfully started VM. (PID = '" + std::to_string(pid) + "')"));
  // Many polls read the same stretch of the log, yet the guest's line may be reported just once.
  // The 0 shows a fresh boot, not a restore.
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "Guest Log: guest up restored=0"), 1);
  for (const char* line :
       {"VM state change detected. (old = 'poweroff', new = 'starting')",
        "VM state change detected. (old = 'starting', new = 'running')",
        "VM state change detected. (old = 'running', new = 'paused')",
        "VM state change detected. (old = 'paused', new = 'running')",
        "Powering off VM.", "Successfully stopped VM.",
        "Status Report: virtualbox/vboxheadless is no longer running."}) {
    EXPECT_TRUE(has_message(log, line)) << line;
  }
  // The whole list is compared, so an extra or repeated command fails the test.
  EXPECT_EQ(lines_with(replay(), "VBoxManage"),
            (std::vector<std::string>{
                control_line("startvm " + name + " --type headless"),
                control_line("controlvm " + name + " pause"),
                control_line("controlvm " + name + " resume"),
                control_line("controlvm " + name + " poweroff")}));
}

TEST_F(RUN_CONTROL_TEST, SavesAndRestores) {
  // The delays make 'saving' and 'restoring' last long enough to be observed.
  write_rules("set save_delay 0.3\nset restore_delay 1\n");
  STEPPING_CLOCK clock;
  create_vm(kIdleGuest);
  ASSERT_EQ(vm.start_vm(), 0);
  ASSERT_TRUE(poll_until_running());
  ASSERT_TRUE(poll_until(
      [&] { return vm.vm_log_tail.find("guest up") != std::string::npos; }));

  STDERR_CAPTURE capture;
  const int32_t pid = vm.vm_process_id;
  EXPECT_EQ(vm.save_vm_state(), 0);
  EXPECT_GT(clock.slept(), 0);  // it waited through "saving"
  EXPECT_EQ(vm_info("VMState"), "saved");
  // The saved VM's process ends; the poll then tells so.
  EXPECT_TRUE(wait_until_gone(pid));
  EXPECT_EQ(vm.poll_vm(true), 0);
  EXPECT_FALSE(vm.is_up || vm.is_paused || vm.is_saving || vm.is_restoring ||
               vm.has_crashed);
  // The old state is 'running' although the VM passed through 'saving', because no logged poll ran
  // in between. One poll prints the last three lines.
  EXPECT_EQ(log_messages(capture.stop()),
            (std::vector<std::string>{
                "Stopping VM.", "Successfully stopped VM.",
                "Status Report: virtualbox/vboxheadless is no longer running.",
                "VM is no longer is a running state. It is in 'saved'.",
                "VM state change detected. (old = 'running', new = 'saved')"}));

  ASSERT_EQ(vm.start_vm(), 0);
  EXPECT_EQ(vm.poll_vm(false), 0);
  // A VM that is restoring counts as up, so both flags hold together.
  EXPECT_TRUE(vm.is_up && vm.is_restoring);
  EXPECT_TRUE(poll_until_running());
  EXPECT_EQ(lines_with(replay(), "savestate"),
            (std::vector<std::string>{
                control_line("controlvm " + name + " savestate")}));
}

TEST_F(RUN_CONTROL_TEST, PollRemembersOnlyTheStatesItReports) {
  create_vm();
  STDERR_CAPTURE capture;
  // The machine is off and the fixture set the last reported state to 'poweroff', so this poll
  // prints that the VM isn't running but no state change.
  EXPECT_EQ(vm.poll_vm(true), 0);
  start_vm_directly();
  // A silent poll updates is_up but leaves the last reported state alone. The next logged poll
  // therefore still reports the change from 'poweroff', and the one after it prints nothing.
  EXPECT_EQ(vm.poll_vm(false), 0);
  EXPECT_TRUE(vm.is_up);
  EXPECT_EQ(vboxmanage::last_reported_vm_state(), "poweroff");
  EXPECT_EQ(vm.poll_vm(true), 0);
  EXPECT_EQ(vm.poll_vm(true), 0);
  EXPECT_EQ(
      log_messages(capture.stop()),
      (std::vector<std::string>{
          "VM is no longer is a running state. It is in 'poweroff'.",
          "VM state change detected. (old = 'poweroff', new = 'running')"}));
  // The polls' state queries are kept out of the recorded commands.
  EXPECT_EQ(lines_with(replay(), "showvminfo"), std::vector<std::string>());
}

TEST_F(RUN_CONTROL_TEST, UnreadableStateLeavesTheFlagsAndStillReadsTheLog) {
  create_vm();
  start_vm_directly();
  // Written only now because start_vm_directly itself needs showvminfo to see that the VM runs.
  write_rules("fail cmd=showvminfo code=E_FAIL\n");
  // Set by hand so that a poll which cleared the flags on failure would be noticed.
  vm.is_up = true;
  vm.is_paused = true;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.poll_vm(true), ERR_EXEC);
  EXPECT_EQ(capture.stop(), "");
  EXPECT_TRUE(vm.is_up && vm.is_paused);
  EXPECT_NE(vm.vm_log_tail.find("Process ID: "), std::string::npos);
}

TEST_F(RUN_CONTROL_TEST, GuestThatExitsEndsInPowerOffAndKeepsItsCpuTime) {
  const std::string stop = slot + "/stop";
  // The guest spins without sleeping, so its CPU time keeps growing until the stop file appears.
  create_vm("#!/bin/sh\nwhile [ ! -e '" + stop + "' ]; do :; done\n" +
            "echo burnt >> \"$VBOXSIM_GUEST_LOG\"\nexit 0\n");
  STEPPING_CLOCK clock;
  ASSERT_EQ(vm.start_vm(), 0);
  double first = 0;
  // The assignment inside the condition keeps the reading that ended the wait; the second wait
  // needs one above it.
  EXPECT_TRUE(poll_until([&] { return (first = vm.read_vm_cpu_time()) > 0; }));
  double second = 0;
  EXPECT_TRUE(
      poll_until([&] { return (second = vm.read_vm_cpu_time()) > first; }));

  write_file(stop, "");
  STDERR_CAPTURE capture;
  EXPECT_TRUE(poll_until([&] { return !vm.is_up; }, true));
  EXPECT_TRUE(wait_until_gone(vm.vm_process_id));
  EXPECT_EQ(vm.poll_vm(true), 0);
  const std::vector<std::string> log = log_messages(capture.stop());
  EXPECT_FALSE(vm.has_crashed);
  EXPECT_EQ(vboxmanage::last_reported_vm_state(), "poweroff");
  EXPECT_TRUE(has_message(log, "Guest Log: burnt"));
  EXPECT_TRUE(has_message(
      log, "Status Report: virtualbox/vboxheadless is no longer running."));
  // With the process gone its tree yields 0 seconds. The controller has to answer with the highest
  // value it saw, which is at least the second reading.
  EXPECT_EQ(tree_cpu_seconds(vm.vm_process_id), 0);
  EXPECT_GE(vm.read_vm_cpu_time(), second);
  EXPECT_EQ(vm.read_vm_cpu_time(), vm.peak_cpu_time);
}

// A VM started again, as after a client restart: the new log counts from
// 00:00:00 again, and the previous run's guest lines were that run's.
TEST_F(RUN_CONTROL_TEST, RestartedVmReportsEachGuestLineOfTheNewRunOnce) {
  // The guest creates this file at the end of its first run and finds it in the second, which is
  // how one script behaves differently in each.
  const std::string marker = slot + "/first_run_done";
  // The first run logs late (after 00:00:01), the second at once.
  create_vm("#!/bin/sh\nif [ -e '" + marker +
            "' ]; then echo 'second run' >> \"$VBOXSIM_GUEST_LOG\"\n"
            "else sleep 1; echo 'first run' >> \"$VBOXSIM_GUEST_LOG\"; : > '" +
            marker + "'; fi\nwhile :; do sleep 0.05; done\n");
  start_vm_directly();
  // Waits up to about 10 s of real time, 500 rounds of 20 ms, for the first run to write its line.
  for (int i = 0; i < 500 && !path_exists(marker.c_str()); i++) usleep(20000);
  ASSERT_TRUE(path_exists(marker.c_str()));
  expect_quiet("controlvm " + name + " poweroff");

  STEPPING_CLOCK clock;
  STDERR_CAPTURE capture;
  vm.poll_vm(false);  // bring_up_vm's poll before the start
  ASSERT_EQ(vm.start_vm(), 0);
  EXPECT_TRUE(poll_until(
      [&] { return vm.vm_log_tail.find("second run") != std::string::npos; }));
  // One more poll after the line has appeared, to give a second report of it the chance to show up
  // in the count.
  vm.poll_vm(false);
  const std::vector<std::string> log = log_messages(capture.stop());
  EXPECT_EQ(std::count(log.begin(), log.end(), "Guest Log: second run"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Guest Log: first run"), 0);
}

TEST_F(RUN_CONTROL_TEST, ProcessHelpersWithoutAProcessDoNothing) {
  // Starts at 7 so that the 0 expected afterwards proves that the call wrote it.
  int32_t code = 7;
  EXPECT_EQ(vm.read_vm_exit_code(code), 0);
  EXPECT_EQ(code, 0);
  // The system calls take pid 0 to mean the calling process, so a helper that passed it on would
  // change the priority of the test itself.
  const int own = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(vm.lower_vm_priority(), 0);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);  // pid 0 is not us
  EXPECT_EQ(vm.restore_vm_priority(), 0);
  vm.peak_cpu_time = 12.5;
  EXPECT_EQ(vm.read_vm_cpu_time(), 12.5);
}

TEST_F(RUN_CONTROL_TEST, ExitCodeIsTheRawStatusOfAnEndedChild) {
  const pid_t child = fork();
  // Leaves by _exit so that the child doesn't run the exit handlers or flush the buffers it copied
  // from the test process.
  if (child == 0) _exit(3);
  ASSERT_GT(child, 0);
  vm.vm_process_id = child;
  int32_t code = 0;
  // The code stays 0 while the child still runs, so the loop asks again for up to about 5 s. This
  // works because the child's status isn't 0: an exit with 3 gives the raw status 3 * 256 = 768,
  // from which WEXITSTATUS takes the 3.
  for (int i = 0; i < 250 && code == 0; i++) {
    poll(nullptr, 0, 20);
    EXPECT_EQ(vm.read_vm_exit_code(code), 0);
  }
  EXPECT_TRUE(WIFEXITED(code));
  EXPECT_EQ(WEXITSTATUS(code), 3);
}

}  // namespace
