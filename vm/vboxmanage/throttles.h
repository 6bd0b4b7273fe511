// Helpers of the throttle and traffic operations (vm/vboxmanage/throttles.cc),
// split out so that tests can feed them literal VBoxManage output.
#ifndef KELDRUN_VM_VBOXMANAGE_THROTTLES_H_
#define KELDRUN_VM_VBOXMANAGE_THROTTLES_H_

#include <string>

class VBOX_BASE;

namespace vboxmanage {

// Whether the VM's network limit is a bandwidth group (VirtualBox above
// 4.2.0) rather than the NIC speed setting. A version that could not be read
// is taken as a current one: the old form limits nothing and a running VM
// refuses it. VM creation, the network cap and deregistration all ask this.
bool uses_bandwidth_group(VBOX_BASE& vm);

// The sum of every counter value c="..." in a debugvm statistics output; a
// value that is not a number counts as 0, no counter gives 0.
double sum_statistics_counters(const std::string& output);

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_THROTTLES_H_
