// Run control: start, save, power off, pause and resume the VM.
#include "vm/vboxmanage/run_control.h"

#include <string>

#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/log_line.h"
#include "util/procinfo.h"
#include "vm/quote_arg.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

// VirtualBox writes the VM process id into its log shortly after the start
// command returns; give it this many one-second waits beyond the first.
constexpr int kStartWaitAttempts = 45;
// Seconds a VM gets to save its state or power off before it is killed.
constexpr double kStopWaitSeconds = 300;
// VBOX_E_INVALID_VM_STATE: the request does not fit the VM's state now.
constexpr int kInvalidVmState = static_cast<int>(0x80BB0002u);

struct STOP_TEXTS {
  const char* subcommand;  // of controlvm
  const char* item;
  const char* opening;
  const char* failure;
};

const STOP_TEXTS kSaveTexts = {"savestate", "stop VM", "Stopping VM.",
                               "VM did not stop when requested."};
const STOP_TEXTS kPowerOffTexts = {"poweroff", "poweroff VM",
                                   "Powering off VM.",
                                   "VM did not power off when requested."};

// True when the VM's state refused the request: VBOX_E_INVALID_VM_STATE,
// or the one line without a code that savestate prints when the pause
// before the save is refused ("Machine in invalid state 11 -- starting.",
// before 7.0 without the full stop).
bool refused_for_state(int result, const std::string& output) {
  if (result == kInvalidVmState) return true;
  return result == VBM_E_FAIL &&
         output.find("error: Machine in invalid state ") != std::string::npos;
}

// Shared by pause_vm and resume_vm: "controlvm <vm> <subcommand>", and on
// success the VM is `paused` or not.
int set_paused(VBOX_VM& vm, const char* subcommand, const char* item,
               bool paused) {
  std::string command =
      "controlvm " + quote_arg(vm.vm_instance_name) + " " + subcommand;
  std::string output;
  vm.vm_state_may_have_changed = true;
  int r = vbm_popen(command, output, item, true, true, true);
  if (r == 0) vm.is_paused = paused;
  return r;
}

// The state cannot be read because VirtualBox's service is gone or cannot
// be reached, and the VM process has ended: the VM is down, and no answer
// will say so.
bool down_with_service_lost(const VBOX_VM& vm, int polled) {
  if (polled == 0 || vm.vm_process_id == 0) return false;
  int code = vbm_last_result();
  if (!vbm_service_gone(code) && !vbm_service_unreachable(code)) return false;
  return !pid_alive(vm.vm_process_id);
}

// Shared by save_vm_state and power_off_vm, which differ only in texts.
int stop_vm(VBOX_VM& vm, const STOP_TEXTS& texts) {
  write_log_line("%s", texts.opening);
  vm.vm_state_may_have_changed = true;
  // The flags may be older than the VM: start_vm does not poll, so after a
  // start that timed out they still say the VM is down.
  vm.poll_vm(false);
  // A VM in guru meditation is down but its process still holds the
  // session: it must be powered off (or killed) like a running one.
  if (!vm.is_up && !vm.is_stuck) return 0;

  const std::string request =
      "controlvm " + quote_arg(vm.vm_instance_name) + " " + texts.subcommand;
  std::string command = request;
  std::string output;
  const double deadline = monotonic_seconds() + kStopWaitSeconds;
  int r = vbm_popen(command, output, texts.item, true, false, true);
  // A VM that is starting, restoring, saving or taking a snapshot refuses
  // until it settles; killing it there could cost a saved state.
  while (refused_for_state(r, output) && monotonic_seconds() <= deadline) {
    sleep_seconds(1);
    vm.poll_vm(false);
    // Guru meditation never settles into a state a save takes: the VM is
    // killed below without waiting.
    if (!vm.is_up) break;
    command = request;
    r = vbm_popen(command, output, texts.item, false, false, true);
  }
  if (r == 0) {
    do {
      int polled = vm.poll_vm(false);
      if (!vm.is_up && !vm.is_saving && !vm.is_stuck) break;
      if (down_with_service_lost(vm, polled)) {
        write_log_line(
            "VirtualBox's service is lost and the VM process has ended.");
        vm.is_up = vm.is_saving = vm.is_stuck = false;
        break;
      }
      sleep_seconds(1);
    } while (monotonic_seconds() <= deadline);
  }
  // A failed command leaves the flags of the last poll, normally up.
  if (!vm.is_up && !vm.is_stuck) {
    write_log_line("Successfully stopped VM.");
    return 0;
  }

  write_log_line("%s", texts.failure);
  // With no process id there is nothing safe to signal.
  r = vm.vm_process_id ? kill_hard(vm.vm_process_id) : ERR_KILL;
  if (r) {
    write_log_line("VM was NOT successfully terminated.");
    return ERR_KILL;
  }
  write_log_line("VM was successfully terminated.");
  return 0;
}

}  // namespace

int VBOX_VM::start_vm() {
  write_log_line("Starting VM. (%s, slot#%d)", vm_instance_name.c_str(),
                 init_data->slot);

  vm_state_may_have_changed = true;
  std::string command = "startvm " + quote_arg(vm_instance_name);
  if (run_headless) command += " --type headless";
  std::string output;
  int r = vbm_popen(command, output, "start VM", true, false, true);
  if (r) {
    write_log_line("VM failed to start.");
    return r;
  }

  int attempts = 0;
  for (;;) {
    sleep_seconds(1);
    attempts++;
    read_vm_process_id();
    if (vm_process_id) break;
    if (attempts > kStartWaitAttempts) {
      r = ERR_TIMEOUT;
      break;
    }
  }
  if (r) {
    write_log_line("VM failed to start.");
    return r;
  }
  write_log_line("Successfully started VM. (PID = '%d')", vm_process_id);
  start_confirmed = true;
  // The new run's log counts from 00:00:00.
  for (int32_t& part : last_guest_log_stamp) part = 0;
  return 0;
}

int VBOX_VM::save_vm_state() { return stop_vm(*this, kSaveTexts); }

int VBOX_VM::power_off_vm() { return stop_vm(*this, kPowerOffTexts); }

int VBOX_VM::pause_vm() {
  // A paused VM uses no CPU, so it need not stay behind other work.
  restore_vm_priority();
  return set_paused(*this, "pause", "pause VM", true);
}

int VBOX_VM::resume_vm() {
  lower_vm_priority();
  return set_paused(*this, "resume", "resume VM", false);
}

}  // namespace vboxmanage
