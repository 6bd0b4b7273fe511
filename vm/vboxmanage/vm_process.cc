// The VM process itself: its id from the VM log, its exit status, its CPU
// time and its scheduling priority.
#include "vm/vboxmanage/run_control.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>

#include "util/error_numbers.h"
#include "util/procinfo.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

// Nice value of a running VM: behind the volunteer's own work.
constexpr int kLowPriority = 10;
constexpr int kNormalPriority = 0;

int set_nice(int32_t pid, int value) {
  if (pid == 0) return 0;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), value);
}

}  // namespace

int VBOX_VM::read_vm_process_id() {
  std::string log;
  read_vm_log(log, false, 0);
  int32_t pid = 0;
  if (!read_process_id(log, pid)) return ERR_NOT_FOUND;
  vm_process_id = pid;
  return 0;
}

int VBOX_VM::read_vm_exit_code(int32_t& code) {
  code = 0;
  if (vm_process_id == 0) return 0;
  int status = 0;
  // Only a child of ours can be collected; anything else leaves 0.
  if (waitpid(vm_process_id, &status, WNOHANG) == vm_process_id) {
    code = status;
  }
  return 0;
}

double VBOX_VM::read_vm_cpu_time() {
  // An ended VM process counts as 0; the peak keeps what it used.
  double seconds = tree_cpu_seconds(vm_process_id);
  if (seconds > peak_cpu_time) peak_cpu_time = seconds;
  return peak_cpu_time;
}

int VBOX_VM::lower_vm_priority() {
  return set_nice(vm_process_id, kLowPriority);
}

int VBOX_VM::restore_vm_priority() {
  return set_nice(vm_process_id, kNormalPriority);
}

}  // namespace vboxmanage
