// Helpers of the throttle and traffic operations (vm/vboxmanage/throttles.cc),
// split out so that tests can feed them literal VBoxManage output.
#ifndef KELDRUN_VM_VBOXMANAGE_THROTTLES_H_
#define KELDRUN_VM_VBOXMANAGE_THROTTLES_H_

#include <string>

namespace vboxmanage {

// The sum of every counter value c="..." in a debugvm statistics output; a
// value that is not a number counts as 0, no counter gives 0.
double sum_statistics_counters(const std::string& output);

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_THROTTLES_H_
