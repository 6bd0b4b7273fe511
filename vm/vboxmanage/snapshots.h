// Helpers of the snapshot operations (vm/vboxmanage/snapshots.cc), split out
// so that tests and the fuzz targets can check them without VirtualBox.
#ifndef KELDRUN_VM_VBOXMANAGE_SNAPSHOTS_H_
#define KELDRUN_VM_VBOXMANAGE_SNAPSHOTS_H_

#include <string>
#include <vector>

namespace vboxmanage {

// "orvik_" and the elapsed job time in whole seconds, truncated towards
// zero: 125.9 gives "orvik_125". Times beyond the 32-bit range are clamped
// to it.
std::string checkpoint_snapshot_name(double elapsed_seconds);

// The UUIDs of the snapshots that prune_snapshots deletes, in its order:
// the "(UUID: " of each line of a "snapshot list" output, from the last
// line to the first so that children come before their parents. Lines
// with a '*' (the current snapshot) are passed over unless
// `delete_current`; a line saying the VM "does not have any snapshots" (in
// either language) ends the list.
std::vector<std::string> stale_snapshot_ids(const std::string& output,
                                            bool delete_current);

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_SNAPSHOTS_H_
