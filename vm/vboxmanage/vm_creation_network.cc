// The new VM's networking: NAT or bridged mode, the cable, the bandwidth
// group, port forwards on free loopback ports, and the remote desktop.
#include "vm/vboxmanage/vm_creation.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "util/log_line.h"
#include "util/network.h"
#include "vm/quote_arg.h"
#include "vm/vboxmanage/throttles.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

// The host side of every forward and of the remote desktop unless the job
// asks for more: the volunteer's machine must not offer the guest to the
// network.
const char kLoopback[] = "127.0.0.1";

int modifyvm(VBOX_VM& vm, const std::string& options, const char* item) {
  return run_creation_command(
      "modifyvm " + quote_arg(vm.vm_instance_name) + " " + options, item, true);
}

// Only a job whose forwards cover nearly every port runs out of tries.
constexpr int kWebPortTries = 16;

const VBOX_PORT_FORWARD* forward_on_host_port(const VBOX_VM& vm, int32_t port) {
  for (const VBOX_PORT_FORWARD& forward : vm.port_forwards) {
    if (forward.host_port == port) return &forward;
  }
  return nullptr;
}

}  // namespace

std::string port_forward_rule(const VBOX_PORT_FORWARD& forward) {
  char rule[96];
  snprintf(rule, sizeof(rule), ",tcp,%s,%d,,%d",
           forward.is_remote ? "" : kLoopback, forward.host_port,
           forward.guest_port);
  return rule;
}

int configure_network(VBOX_VM& vm) {
  int r;
  if (vm.network_bridged_mode) {
    write_log_line("Setting Network Configuration for Bridged Mode.");
    r = modifyvm(vm, "--nic1 bridged --cableconnected1 off ",
                 "set bridged mode");
    if (r) return r;
    // With no interface found the command below fails and says why.
    std::string iface;
    vm.find_default_bridge_interface(iface);
    write_log_line("Setting Bridged Interface. (%s)", iface.c_str());
    r = modifyvm(vm, "--bridgeadapter1 " + quote_arg(iface) + " ",
                 "set bridged interface");
  } else {
    write_log_line("Setting Network Configuration for NAT.");
    r = modifyvm(vm, "--nic1 nat --natdnsproxy1 on --cableconnected1 off ",
                 "set nat mode");
  }
  if (r) return r;
  if (vm.enable_network) {
    write_log_line("Enabling VM Network Access.");
    return modifyvm(vm, "--cableconnected1 on ", "enable network");
  }
  write_log_line("Disabling VM Network Access.");
  return modifyvm(vm, "--cableconnected1 off ", "disable network");
}

int add_bandwidth_group(VBOX_VM& vm) {
  if (!uses_bandwidth_group(vm)) return 0;
  const std::string group = quote_arg(vm.vm_instance_name + "_net");
  write_log_line(
      "Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
  int r = run_creation_command("bandwidthctl " +
                                   quote_arg(vm.vm_instance_name) + " add " +
                                   group + " --type network --limit 1024G ",
                               "network throttle group (add)", true);
  if (r) return r;
  // VirtualBox shapes only a card that names its group; without this the
  // volunteer's network limit would never take effect.
  return modifyvm(vm, "--nicbandwidthgroup1 " + group + " ",
                  "network throttle group (attach)");
}

int add_port_forwards(VBOX_VM& vm) {
  if (!vm.enable_network) return 0;
  if (vm.pf_guest_port) {
    VBOX_PORT_FORWARD web;
    web.guest_port = vm.pf_guest_port;
    web.host_port = vm.pf_host_port;
    // VirtualBox refuses a second rule on a host port: a kept or picked
    // port that a job forward already has is replaced. The job's forwards
    // are not bound yet, so the picker may well offer one of them.
    for (int tries = 0;; tries++) {
      const VBOX_PORT_FORWARD* earlier =
          web.host_port ? forward_on_host_port(vm, web.host_port) : nullptr;
      if (web.host_port && !earlier) break;
      if (earlier) {
        write_log_line(
            "web application forward of host port %d to guest port %d moved: "
            "the forward of host port %d to guest port %d comes first",
            web.host_port, web.guest_port, earlier->host_port,
            earlier->guest_port);
      }
      if (tries == kWebPortTries) {
        write_log_line(
            "web application forward to guest port %d left out: no free host "
            "port outside the job's forwards",
            web.guest_port);
        web.host_port = vm.pf_host_port = 0;
        break;
      }
      int port = 0;
      int r = pick_free_port(false, port);
      if (r) return r;
      web.host_port = vm.pf_host_port = port;
    }
    if (web.host_port) vm.port_forwards.push_back(web);
  }
  for (const VBOX_PORT_FORWARD& forward : vm.port_forwards) {
    write_log_line("forwarding host port %d to guest port %d",
                   forward.host_port, forward.guest_port);
    int r =
        modifyvm(vm, "--natpf1 " + quote_arg(port_forward_rule(forward)) + " ",
                 "add updated port forwarding rule");
    if (r) return r;
  }
  return 0;
}

int enable_remote_desktop(VBOX_VM& vm) {
  if (!vm.enable_remotedesktop) return 0;
  write_log_line("Enabling remote desktop for VM.");
  if (!vm.rdp_extpack_installed()) {
    write_log_line(
        "Required extension pack not installed, remote desktop not enabled.");
    return 0;
  }
  int port = 0;
  int r = pick_free_port(false, port);
  if (r) return r;
  vm.remote_desktop_port = port;
  // The driver publishes the loopback address for this port, and the server
  // asks for no credentials: it must not listen anywhere else. The old
  // spelling --vrdeaddress is accepted from 4.0 through 7.x.
  return modifyvm(vm,
                  "--vrde on --vrdeextpack default --vrdeauthlibrary default "
                  "--vrdeauthtype null --vrdeport " +
                      std::to_string(port) + " --vrdeaddress " + kLoopback +
                      " ",
                  "remote desktop");
}

}  // namespace vboxmanage
