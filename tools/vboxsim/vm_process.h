// The VM process: started detached by startvm, in its own session, it
// writes VBox.log, runs the guest and carries the machine through its
// states (starting -> running, saving -> saved, restoring -> running,
// power-off), obeying the requests that controlvm leaves in the registry.
#ifndef KELDRUN_TOOLS_VBOXSIM_VM_PROCESS_H_
#define KELDRUN_TOOLS_VBOXSIM_VM_PROCESS_H_

#include <string>

#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/registry.h"

namespace vboxsim {

// What holds a running guest back: its machine's state freezes it, the CPU
// execution cap throttles it between its shares of run time.
struct GUEST_HOLD {
  bool frozen = false;
  bool throttled = false;
};

// Brings the guest to what `vm`'s state and CPU cap ask for at `now`,
// calling the backend only for what changes from `held`, which it updates.
// A frozen guest is never throttled, and it is frozen before its throttle
// lifts so that it does not run between the two.
void hold_guest(const VM_RECORD& vm, double now, GUEST_BACKEND* guest,
                GUEST_HOLD* held);

// Runs the VM with UUID `uuid` until it powers off, is saved or crashes;
// `restore` when it starts from a saved state. Returns the exit status.
int vm_process_main(const std::string& uuid, bool restore);
// Starts the VM process for `uuid` detached from the caller (double fork,
// new session, standard streams on /dev/null). Returns 0 or -1.
int spawn_vm_process(const std::string& self_path, const std::string& uuid,
                     bool restore);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_VM_PROCESS_H_
