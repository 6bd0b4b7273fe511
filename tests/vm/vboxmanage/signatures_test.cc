// Each failure signature, written into the VM's log by the simulator the
// way VirtualBox writes it, makes exactly its own detector answer.
#include <gtest/gtest.h>

#include <string>

#include "tests/vm/vboxmanage/sim_machine.h"
#include "util/clock.h"

namespace {

// The values are positions in the string that answers() builds, so their order has to match the
// array there. DETECTOR_COUNT stays last to give the length.
enum DETECTOR {
  ACCEL_DISABLED,
  ACCEL_LOCKED,
  ACCEL_UNSUPPORTED,
  POWER_UP_FAILURE,
  HOST_OUT_OF_MEMORY,
  GUEST_OUT_OF_MEMORY,
  DETECTOR_COUNT
};

class SIGNATURES_TEST : public SIM_MACHINE_TEST {
 protected:
  // Which detectors answer over the VM's current log tail.
  std::string answers() {
    // Reads the log afresh on each call, since the detectors look at the stored tail.
    vm.read_vm_log(vm.vm_log_tail, true, 8192);
    const bool a[DETECTOR_COUNT] = {vm.vm_log_shows_accel_disabled(),
                                    vm.vm_log_shows_accel_locked(),
                                    vm.vm_log_shows_accel_unsupported(),
                                    vm.vm_log_shows_power_up_failure(),
                                    vm.vm_log_shows_host_out_of_memory(),
                                    vm.vm_log_shows_guest_out_of_memory()};
    std::string out;
    for (bool b : a) out += b ? '1' : '0';
    return out;
  }
  // The answer expected when a single detector fires: only(ACCEL_LOCKED) is "010000".
  static std::string only(DETECTOR d) {
    std::string out(DETECTOR_COUNT, '0');
    out[d] = '1';
    return out;
  }
};

}  // namespace

TEST_F(SIGNATURES_TEST, PowerUpSignatures) {
  struct ROW {
    const char* signature;
    DETECTOR detector;
  };
  const ROW rows[] = {
      {"VERR_VMX_MSR_LOCKED_OR_DISABLED", ACCEL_DISABLED},
      {"VERR_SVM_DISABLED", ACCEL_DISABLED},
      {"VERR_SVM_IN_USE", ACCEL_LOCKED},
      {"VERR_VMX_NO_VMX", ACCEL_UNSUPPORTED},
      {"VERR_NO_MEMORY", HOST_OUT_OF_MEMORY},
      {"VERR_EM_NO_MEMORY", HOST_OUT_OF_MEMORY},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.signature);
    // The rows reuse one machine name, so the previous machine has to be unregistered before
    // create_vm.
    vboxmanage("unregistervm " + quoted(vm.vm_instance_name) + " --delete");
    write_rules(std::string("vm signature=") + row.signature + "\n");
    create_vm();
    // Not start_vm_directly, which expects the VM to reach 'running'; a VM that logs such a
    // failure need not get there.
    vboxmanage("startvm " + quoted(vm.vm_instance_name) + " --type headless");
    // Comparing the whole string also catches a second detector that answers to the same
    // signature.
    EXPECT_EQ(answers(), only(row.detector));
  }
}

TEST_F(SIGNATURES_TEST, GuestOutOfMemoryAppearsWhileRunning) {
  write_rules("vm oom_after=0.2\n");
  create_vm();
  start_vm_directly();
  std::string seen = answers();
  // The guest runs out of memory a moment after the start.
  for (double until = now_seconds() + 10;
       seen != only(GUEST_OUT_OF_MEMORY) && now_seconds() < until;
       seen = answers()) {
    sleep_seconds(0.05);
  }
  EXPECT_EQ(seen, only(GUEST_OUT_OF_MEMORY));
}

TEST_F(SIGNATURES_TEST, HealthyVmShowsNone) {
  create_vm();
  start_vm_directly();
  EXPECT_EQ(answers(), std::string(DETECTOR_COUNT, '0'));
}
