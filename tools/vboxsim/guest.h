// The script backend's guest: when the VM's first hard disk is an
// executable script (it starts with "#!"), the VM process runs it as the
// guest program, in a process group of its own so that pausing can stop
// all of it.
//
// The guest's environment:
//   VBOXSIM_SHARED_<NAME>  host path of each shared folder (NAME in upper
//                          case, other characters than letters and digits
//                          as "_"), e.g. VBOXSIM_SHARED_SHARED
//   VBOXSIM_FLOPPY         the floppy image, VBOXSIM_DVD the first DVD image
//   VBOXSIM_GUEST_LOG      a file whose lines become "Guest Log:" lines in
//                          VBox.log (the guest's standard output and error
//                          go there too)
//   VBOXSIM_GUEST_NET      a file where lines "rx N" / "tx N" report N bytes
//                          of network traffic
//   VBOXSIM_RESTORED       "1" when the VM was restored from a saved state
//   VBOXSIM_VM_NAME, VBOXSIM_VM_UUID, VBOXSIM_CPUS, VBOXSIM_MEMORY_MB
#ifndef KELDRUN_TOOLS_VBOXSIM_GUEST_H_
#define KELDRUN_TOOLS_VBOXSIM_GUEST_H_

#include <string>

#include "tools/vboxsim/registry.h"

namespace vboxsim {

// The path of the first attached medium of `type` (hdd, fdd, dvddrive), in
// controller and slot order; "" when none.
std::string first_medium(const REGISTRY& reg, const VM_RECORD& vm,
                         const std::string& type);
// The guest program's path, or "" when the VM has no script image (the
// guest then idles).
std::string guest_program(const REGISTRY& reg, const VM_RECORD& vm);
// Starts the guest; returns its pid (also its process group), or 0 when
// there is no guest program or it cannot be started.
int start_guest(const REGISTRY& reg, const VM_RECORD& vm, bool restored);
// Stops, continues or kills the guest's whole process group.
void signal_guest(int guest_pid, int signal);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_GUEST_H_
