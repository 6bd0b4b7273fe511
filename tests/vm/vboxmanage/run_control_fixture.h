// The fixture of the run control tests: a simulator machine, a clock whose
// sleeps let the simulated VM move on, and polling helpers.
#ifndef KELDRUN_TESTS_VM_VBOXMANAGE_RUN_CONTROL_FIXTURE_H_
#define KELDRUN_TESTS_VM_VBOXMANAGE_RUN_CONTROL_FIXTURE_H_

#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/vm/vboxmanage/sim_machine.h"
#include "util/procinfo.h"
#include "vm/vboxmanage/run_control.h"

// The manual clock, except that each sleep also lets 20 ms of real time
// pass, so that the simulator's VM moves on between the polls of a long
// wait.
class STEPPING_CLOCK : public MANUAL_CLOCK {
 public:
  STEPPING_CLOCK() {
    before_each_sleep([] { poll(nullptr, 0, 20); });
  }
};

inline bool has_message(const std::vector<std::string>& messages,
                        const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// Idles until stopped; logs one guest line at boot.
constexpr char kIdleGuest[] =
    "#!/bin/sh\n"
    "echo \"guest up restored=$VBOXSIM_RESTORED\" >> \"$VBOXSIM_GUEST_LOG\"\n"
    "while :; do sleep 0.05; done\n";

class RUN_CONTROL_TEST : public SIM_MACHINE_TEST {
 protected:
  // The simulator's VM process leaves its parent behind. This process
  // becomes its reaper, so that an ended VM process is gone when a test
  // says so, whatever the PID 1 it runs under does with orphans (inside a
  // PID namespace that may be a program that never reaps them).
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    SIM_MACHINE_TEST::SetUp();
    vboxmanage::last_reported_vm_state() = "poweroff";
  }

  void TearDown() override {
    SIM_MACHINE_TEST::TearDown();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    // The cleanup killed every VM process; collect those that were ours.
    for (int i = 0; i < 500 && waitpid(-1, nullptr, WNOHANG) != -1; i++) {
      poll(nullptr, 0, 20);
    }
  }

  // Waits until the ended process `pid` has been collected by this process
  // (or by its parent, when it is not ours). Whether it was, within
  // `seconds` of real time.
  bool wait_until_gone(pid_t pid, double seconds = 10) {
    for (int i = 0; i < seconds * 50; i++) {
      pid_t got = waitpid(pid, nullptr, WNOHANG);
      if (got == pid || (got < 0 && errno == ECHILD && !pid_alive(pid))) {
        return true;
      }
      poll(nullptr, 0, 20);
    }
    return false;
  }

  // Calls poll_vm(log) every 20 ms of real time until `done` holds or
  // `seconds` pass; whether it held.
  template <typename PRED>
  bool poll_until(PRED done, bool log = false, double seconds = 10) {
    for (int i = 0; i < seconds * 50; i++) {
      vm.poll_vm(log);
      if (done()) return true;
      poll(nullptr, 0, 20);
    }
    return false;
  }

  // Polls with logging until the VM runs.
  bool poll_until_running() {
    return poll_until(
        [] { return vboxmanage::last_reported_vm_state() == "running"; }, true);
  }

  std::string control_line(const std::string& what) {
    return "VBoxManage -q " + what;
  }

  const std::string name = "\"orvik_0123456789abcdef\"";
};

#endif  // KELDRUN_TESTS_VM_VBOXMANAGE_RUN_CONTROL_FIXTURE_H_
