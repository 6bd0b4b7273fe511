// CPU and network throttles, the network switch and the traffic totals.
#include "vm/vboxmanage/throttles.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "util/log_line.h"
#include "vm/quote_arg.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

// Runs one throttle command: errors logged, retries on, traced.
int run_throttle_command(std::string command, const char* item) {
  std::string output;
  return vbm_popen(command, output, item, true, true, true);
}

int read_counter_total(const std::string& vm, const char* pattern,
                       const char* item, double& total) {
  std::string command = "debugvm " + quote_arg(vm) + " statistics --pattern " +
                        quote_arg(pattern) + " ";
  std::string output;
  int r = vbm_popen(command, output, item, true, true, true);
  if (r) return r;
  total = sum_statistics_counters(output);
  return 0;
}

}  // namespace

bool uses_bandwidth_group(VBOX_BASE& vm) {
  // Every version above -1.0.0 is one that could be read.
  const bool known = vm.hypervisor_version_above(-1, 0, 0);
  return !known || vm.hypervisor_version_above(4, 2, 0);
}

double sum_statistics_counters(const std::string& output) {
  double total = 0;
  for (size_t at = output.find("c=\""); at != std::string::npos;
       at = output.find("c=\"", at)) {
    at += 3;
    size_t end = output.find('"', at);
    const std::string value = output.substr(at, end - at);
    // strtod gives 0 for text that is no number; "nan" and "inf" count 0
    // too, so one odd counter cannot spoil the total.
    double counter = strtod(value.c_str(), nullptr);
    if (std::isfinite(counter)) total += counter;
  }
  return total;
}

int VBOX_VM::set_network_enabled(bool enabled) {
  // The driver's view of the network follows the request, whatever the
  // command makes of it.
  network_cut = !enabled;
  vm_state_may_have_changed = true;
  write_log_line(enabled ? "Enabling network access for VM."
                         : "Disabling network access for VM.");
  const char* state = enabled ? "on" : "off";
  std::string command;
  if (is_up) {
    // A running VM holds its session, so modifyvm would only meet the
    // session lock; the link state is changed through the console instead.
    command =
        "controlvm " + quote_arg(vm_instance_name) + " setlinkstate1 " + state;
  } else {
    command = "modifyvm " + quote_arg(vm_instance_name) +
              " --cableconnected1 " + state + " ";
  }
  return run_throttle_command(command,
                              enabled ? "enable network" : "disable network");
}

int VBOX_VM::set_cpu_cap(int32_t percent) {
  write_log_line("Setting CPU throttle for VM. (%d%%)", percent);
  vm_state_may_have_changed = true;
  return run_throttle_command("controlvm " + quote_arg(vm_instance_name) +
                                  " cpuexecutioncap " +
                                  std::to_string(percent) + " ",
                              "CPU throttle");
}

int VBOX_VM::set_network_cap(int32_t kilobytes_per_second) {
  const int32_t k = kilobytes_per_second;
  vm_state_may_have_changed = true;
  if (k) {
    write_log_line("Setting network throttle for VM. (%dKB)", k);
  } else {
    write_log_line("Setting network throttle for VM. (1024GB)");
  }
  const std::string vm = quote_arg(vm_instance_name);
  if (!uses_bandwidth_group(*this)) {
    // No bandwidth groups here. The NIC speed is a setting, so a running
    // VM refuses it with the session lock.
    return run_throttle_command(
        "modifyvm " + vm + " --nicspeed1 " + std::to_string(k) + " ",
        "network throttle");
  }
  const std::string group = quote_arg(vm_instance_name + "_net");
  if (k) {
    return run_throttle_command("bandwidthctl " + vm + " set " + group +
                                    " --limit " + std::to_string(k) + "K ",
                                "network throttle (set)");
  }
  return run_throttle_command(
      "bandwidthctl " + vm + " set " + group + " --limit 1024G ",
      "network throttle (set default value)");
}

int VBOX_VM::read_bytes_sent(double& total) {
  return read_counter_total(vm_instance_name, "/Devices/*/TransmitBytes",
                            "get bytes sent", total);
}

int VBOX_VM::read_bytes_received(double& total) {
  return read_counter_total(vm_instance_name, "/Devices/*/ReceiveBytes",
                            "get bytes received", total);
}

}  // namespace vboxmanage
