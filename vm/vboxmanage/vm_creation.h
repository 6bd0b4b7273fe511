// The pieces of build_vm (vm_creation*.cc): the sequence itself is
// VBOX_VM::build_vm; the steps below take the controller so that each file
// keeps one responsibility, and the pure decisions take plain values so
// that tests can feed them directly.
#ifndef KELDRUN_VM_VBOXMANAGE_VM_CREATION_H_
#define KELDRUN_VM_VBOXMANAGE_VM_CREATION_H_

#include <string>

#include "initdata/init_data.h"
#include "job/vbox_job.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

// Runs one creation command, always traced. An essential command logs its
// error entry and is retried; any other is tried once, quietly. The
// runner's result.
int run_creation_command(std::string command, const char* item, bool essential);

// Whether hardware acceleration has to be switched off, from the host's
// processor features, the client's version and its record of earlier
// failures in `init`, and the CPU count. Logs every reason that applies.
bool acceleration_must_be_off(const INIT_DATA& init,
                              const std::string& cpu_count_text);

// What follows the disk controller's model on its storagectl line, for the
// controller type `type`; the SATA port option depends on vm's
// detected_version.
std::string storage_controller_extras(VBOX_BASE& vm, const std::string& type);

// The natpf1 rule text for one forward: no name, the loopback address (or
// all interfaces for a remote forward), the host port, no guest address,
// the guest port.
std::string port_forward_rule(const VBOX_PORT_FORWARD& forward);

// Steps of the creation sequence, in their order. Each returns 0 or the
// result that ends build_vm.
int configure_network(VBOX_VM& vm);  // NAT or bridged, cable
int attach_storage(VBOX_VM& vm, const std::string& slot);  // disks, floppy
int add_bandwidth_group(VBOX_VM& vm);  // the group and its card
int add_port_forwards(VBOX_VM& vm);    // web application and job forwards
int enable_remote_desktop(VBOX_VM& vm);

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_VM_CREATION_H_
