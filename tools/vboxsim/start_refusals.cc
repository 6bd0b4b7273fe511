#include "tools/vboxsim/start_refusals.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <string>

#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {

namespace {

// What `list bridgedifs` would name: an interface that is not loopback.
bool host_has_interface(const SIM_CONFIG& config, const std::string& name) {
  if (name.empty() || !host_rule(config, "no_bridged").empty()) return false;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs* a = list; a && !found; a = a->ifa_next) {
    found =
        a->ifa_name && name == a->ifa_name && !(a->ifa_flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return found;
}

void print_details(INVOCATION* inv, const std::string& component,
                   const std::string& interface) {
  inv->out.err(
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), "
      "component " +
      component_name(version_of(inv), component) + ", interface " + interface +
      "\n");
}

// Without the support driver the VM process ends in its hardened start-up,
// before VBox.log is written; only VBoxStartup.log tells why.
void refuse_without_driver(INVOCATION* inv, const VM_RECORD& vm) {
  make_dirs(vm_logs_dir(vm));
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
  print_error_line("The virtual machine '" + vm.name +
                       "' has terminated unexpectedly during startup with "
                       "exit code 1 (0x1)",
                   &inv->out);
  print_details(inv, "Machine", "IMachine");
}

// The VM process starts, writes its log and fails to power up.
void refuse_bridge(INVOCATION* inv, const VM_RECORD& vm,
                   const std::string& adapter) {
  const std::string text = "Nonexistent host networking interface, name '" +
                           adapter + "' (VERR_INTERNAL_ERROR)";
  VM_RECORD run = vm;
  run.start_time = now_seconds();
  rotate_vm_logs(run);
  write_vm_log_header(inv->config, run, static_cast<int>(getpid()), true);
  vm_log(run,
         "ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) "
         "aIID={872da645-4a9b-1727-bee2-5585105b9eed} "
         "aComponent={ConsoleWrap} aText={" +
             text + "}, preserve=false aResultDetail=-225");
  vm_log_state(run, "PoweredOff");
  vm_log(run,
         std::string("Power up failed (vrc=VERR_INTERNAL_ERROR, ") +
             (version_at_least(version_of(inv), 7, 0, 0) ? "hrc=" : "rc=") +
             "NS_ERROR_FAILURE (0X80004005))");
  print_error_line(text, &inv->out);
  print_details(inv, "Console", "IConsole");
}

}  // namespace

bool start_refused(INVOCATION* inv, const VM_RECORD& vm) {
  const std::string adapter = setting(vm, "bridgeadapter1", "");
  const bool no_driver = !host_rule(inv->config, "kernel_warning").empty();
  const bool no_bridge = setting(vm, "nic1", "nat") == "bridged" &&
                         !host_has_interface(inv->config, adapter);
  if (!no_driver && !no_bridge) return false;
  inv->out.out("Waiting for VM \"" + vm.name + "\" to power on...\n");
  if (no_driver) {
    refuse_without_driver(inv, vm);
  } else {
    refuse_bridge(inv, vm, adapter);
  }
  return true;
}

}  // namespace vboxsim
