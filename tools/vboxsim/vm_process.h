// The VM process: started detached by startvm, in its own session, it
// writes VBox.log, runs the guest and carries the machine through its
// states (starting -> running, saving -> saved, restoring -> running,
// power-off), obeying the requests that controlvm leaves in the registry.
#ifndef KELDRUN_TOOLS_VBOXSIM_VM_PROCESS_H_
#define KELDRUN_TOOLS_VBOXSIM_VM_PROCESS_H_

#include <string>

namespace vboxsim {

// Runs the VM with UUID `uuid` until it powers off, is saved or crashes;
// `restore` when it starts from a saved state. Returns the exit status.
int vm_process_main(const std::string& uuid, bool restore);
// Starts the VM process for `uuid` detached from the caller (double fork,
// new session, standard streams on /dev/null). Returns 0 or -1.
int spawn_vm_process(const std::string& self_path, const std::string& uuid,
                     bool restore);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_VM_PROCESS_H_
