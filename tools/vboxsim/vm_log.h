// The VM's own logs in "<machine folder>/Logs": VBox.log with time stamps
// counted from the VM process's start, and VBoxStartup.log.
#ifndef KELDRUN_TOOLS_VBOXSIM_VM_LOG_H_
#define KELDRUN_TOOLS_VBOXSIM_VM_LOG_H_

#include <string>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/registry.h"

namespace vboxsim {

std::string vm_logs_dir(const VM_RECORD& vm);
std::string vm_log_path(const VM_RECORD& vm);
// Files through which the guest talks to its VM process.
std::string guest_log_path(const VM_RECORD& vm);
std::string guest_net_path(const VM_RECORD& vm);

// Appends "HH:MM:SS.ffffff text" to VBox.log; any process may call it, the
// stamp comes from the VM's recorded start time.
void vm_log(const VM_RECORD& vm, const std::string& text);
// The line the real VM writes on every state change, e.g. 'Running'.
void vm_log_state(const VM_RECORD& vm, const std::string& state);
// The VMM's line of the same change, between the VMM's names of the two
// registry words; nothing when the VMM names the same state for both.
void vm_log_vmm_state(const VM_RECORD& vm, const std::string& from_word,
                      const std::string& to_word);
// Moves VBox.log to VBox.log.1 (and so on up to .3), as each start does.
void rotate_vm_logs(const VM_RECORD& vm);
// The header of a fresh VBox.log; "Process ID: " is left out when
// `with_pid` is false. Also writes VBoxStartup.log.
void write_vm_log_header(const SIM_CONFIG& config, const VM_RECORD& vm, int pid,
                         bool with_pid);

// The text VirtualBox gives a power-up failure code, e.g. "VT-x is not
// available (VERR_VMX_NO_VMX)".
std::string power_up_message(const std::string& code);
// What a failed power-up leaves in VBox.log: the COM error with `text` and
// `detail` (aResultDetail), the state PoweredOff, and "Power up failed"
// with `vrc`.
void log_power_up_failure(const SIM_VERSION& v, const VM_RECORD& vm,
                          const std::string& text, const std::string& vrc,
                          int detail);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_VM_LOG_H_
