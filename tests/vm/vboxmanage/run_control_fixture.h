// The fixture of the run control tests: a simulator machine, a clock whose
// sleeps let the simulated VM move on, and polling helpers.
#ifndef KELDRUN_TESTS_VM_VBOXMANAGE_RUN_CONTROL_FIXTURE_H_
#define KELDRUN_TESTS_VM_VBOXMANAGE_RUN_CONTROL_FIXTURE_H_

#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/vm/vboxmanage/sim_machine.h"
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
  void SetUp() override {
    SIM_MACHINE_TEST::SetUp();
    vboxmanage::last_reported_vm_state() = "poweroff";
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
