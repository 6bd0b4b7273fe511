// Helpers of the snapshot operations (vm/vboxmanage/snapshots.cc), split out
// so that tests can check them without VirtualBox.
#ifndef KELDRUN_VM_VBOXMANAGE_SNAPSHOTS_H_
#define KELDRUN_VM_VBOXMANAGE_SNAPSHOTS_H_

#include <string>

namespace vboxmanage {

// "orvik_" and the elapsed job time in whole seconds, truncated towards
// zero: 125.9 gives "orvik_125". Times beyond the 32-bit range are clamped
// to it.
std::string checkpoint_snapshot_name(double elapsed_seconds);

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_SNAPSHOTS_H_
