// Helpers of the run control operations (vm/vboxmanage/run_control.cc,
// vm_state.cc, vm_process.cc), split out so that tests can feed them text.
#ifndef KELDRUN_VM_VBOXMANAGE_RUN_CONTROL_H_
#define KELDRUN_VM_VBOXMANAGE_RUN_CONTROL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vboxmanage {

// The controller flags that one VM state stands for.
struct VM_STATE_FLAGS {
  bool is_up = false;         // a live state
  bool is_paused = false;     // "paused", "deletingsnapshotlivepaused"
  bool is_saving = false;     // "saving"
  bool is_restoring = false;  // "restoring"
  bool has_crashed = false;   // "aborted", "aborted-saved", "gurumeditation"
  bool is_stuck = false;      // "gurumeditation": down, process still there
  bool listed = false;        // an online or crashed state
  bool known = false;         // any state VirtualBox names
};

// The flags of `state` ("running", "saved", ...); a state VirtualBox does
// not name (case counts: "Running" is none) gives all flags cleared. One
// table in vm_state.cc holds every state word and its flags.
VM_STATE_FLAGS vm_state_flags(const std::string& state);

// Every state word of that table, in its order.
std::vector<std::string> known_vm_states();

// The value of the first `VMState="` in showvminfo's machine-readable
// output, up to the next double quote (or the end). False, `state`
// unchanged, when there is none.
bool read_vm_state(const std::string& output, std::string& state);

// The process id after the first "Process ID: " of a VM log, up to the line
// feed and without surrounding white space. False, `pid` unchanged, when
// the text is absent or empty there. A value out of the 32-bit range or
// without digits gives 0.
bool read_process_id(const std::string& log, int32_t& pid);

// The state poll_vm(true) reported last: "poweroff" until it reports
// another. One per process; tests may reset it.
std::string& last_reported_vm_state();

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_RUN_CONTROL_H_
