// Starts that VirtualBox refuses before the guest runs, for causes of the
// host or of the machine's settings (the power-up signatures of the fault
// rules are handled by the VM process), and startvm's failure reports.
#ifndef KELDRUN_TOOLS_VBOXSIM_START_REFUSALS_H_
#define KELDRUN_TOOLS_VBOXSIM_START_REFUSALS_H_

#include <string>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/registry.h"

namespace vboxsim {

// True, after printing startvm's failure and writing the VM's logs, when
// `vm` cannot start: the kernel-module warning is on (the VM process dies
// in start-up with exit code 1: VERR_VM_DRIVER_NOT_INSTALLED), or its
// bridged adapter names no interface of the host (power-up fails with
// "Nonexistent host networking interface"). The state is left unchanged.
bool start_refused(INVOCATION* inv, const VM_RECORD& vm);

// startvm's two failures, both NS_ERROR_FAILURE with exit status 1: the
// power-up failed with `text` (ConsoleWrap), or the VM process `vm_name`
// ended during start-up (MachineWrap).
void print_power_up_failed(INVOCATION* inv, const std::string& text);
void print_terminated_during_startup(INVOCATION* inv,
                                     const std::string& vm_name);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_START_REFUSALS_H_
