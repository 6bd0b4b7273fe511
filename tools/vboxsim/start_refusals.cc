/*
 * Checks two causes that stop a machine from starting, and reports the one found as startvm would.
 * start_refused returns false without output when neither holds; otherwise it prints the waiting
 * line, and a helper writes the log that explains the failure and then prints the error. The two
 * public print functions share one error builder and differ in message, component and interface.
 * The machine record is read only, so a refused start leaves its state alone.
 */
#include "tools/vboxsim/start_refusals.h"

#include <unistd.h>

#include <string>

#include "tools/vboxsim/host_texts.h"
#include "tools/vboxsim/language.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {

namespace {

// No result code is set here; the tests see it printed as NS_ERROR_FAILURE, and the component
// "Console" as "ConsoleWrap".
void print_start_error(INVOCATION* inv, const std::string& text,
                       const char* component, const char* interface) {
  COM_ERROR e;
  e.messages.push_back(text);
  e.component = component;
  e.interface = interface;
  e.callee = false;
  print_com_error(version_of(inv), e, &inv->out);
}

// Without the support driver the VM process ends in its hardened start-up,
// before VBox.log is written; only VBoxStartup.log tells why.
void refuse_without_driver(INVOCATION* inv, const VM_RECORD& vm) {
  make_dirs(vm_logs_dir(vm));
  // No VM process is launched on this path, so the pid in the log is that of the running command.
  write_file_atomic(
      vm_logs_dir(vm) + "/VBoxStartup.log",
      log_stamp(0) +
          fmt(" VBoxStartup.log: pid %d: supR3HardenedMain: Executable "
              "/usr/lib/virtualbox/VBoxHeadless\n",
              static_cast<int>(getpid())) +
          log_stamp(0.000120) + " Error -1908 in suplibOsInit! (enmWhat=3)\n" +
          log_stamp(0.000121) +
          " where: suplibOsInit what: 3 VERR_VM_DRIVER_NOT_INSTALLED (-1908)"
          " - The support driver is not installed. On linux, open returned"
          " ENOENT.\n");
  print_terminated_during_startup(inv, vm.name);
}

// The VM process starts, writes its log and fails to power up.
void refuse_bridge(INVOCATION* inv, const VM_RECORD& vm,
                   const std::string& adapter) {
  const std::string text = "Nonexistent host networking interface, name '" +
                           adapter + "' (VERR_INTERNAL_ERROR)";
  // The log functions need a start time, which is set on a copy because the caller's record must
  // not change.
  VM_RECORD run = vm;
  run.start_time = now_seconds();
  rotate_vm_logs(run);
  write_vm_log_header(inv->config, run, static_cast<int>(getpid()), true);
  log_power_up_failure(version_of(inv), run, text, "VERR_INTERNAL_ERROR", -225);
  print_power_up_failed(inv, text);
}

}  // namespace

bool start_refused(INVOCATION* inv, const VM_RECORD& vm) {
  const std::string adapter = setting(vm, "bridgeadapter1", "");
  // Whatever value the kernel_warning rule has counts as a missing driver, "chardev" as well as
  // "vboxdrv".
  const bool no_driver = !host_rule(inv->config, "kernel_warning").empty();
  // A machine without a nic1 setting counts as NAT, so its adapter name does not matter.
  const bool no_bridge = setting(vm, "nic1", "nat") == "bridged" &&
                         !host_has_interface(inv->config, adapter);
  if (!no_driver && !no_bridge) return false;
  inv->out.out(
      localized(inv->config, "Waiting for VM \"%s\" to power on...", vm.name) +
      "\n");
  // The driver is tested first: when both causes hold, only its failure is logged and printed.
  if (no_driver) {
    refuse_without_driver(inv, vm);
  } else {
    refuse_bridge(inv, vm, adapter);
  }
  return true;
}

void print_power_up_failed(INVOCATION* inv, const std::string& text) {
  print_start_error(inv, text, "Console", "IConsole");
}

void print_terminated_during_startup(INVOCATION* inv,
                                     const std::string& vm_name) {
  print_start_error(inv,
                    "The virtual machine '" + vm_name +
                        "' has terminated unexpectedly during startup with "
                        "exit code 1 (0x1)",
                    "Machine", "IMachine");
}

}  // namespace vboxsim
