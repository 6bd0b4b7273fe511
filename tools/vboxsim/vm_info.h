// showvminfo's two forms of a machine's information.
#ifndef KELDRUN_TOOLS_VBOXSIM_VM_INFO_H_
#define KELDRUN_TOOLS_VBOXSIM_VM_INFO_H_

#include <string>

#include "tools/vboxsim/registry.h"
#include "tools/vboxsim/version.h"

namespace vboxsim {

// The guest OS description the real tool prints for a type id.
std::string os_description(const SIM_VERSION& v, const std::string& id);
// The `--machinereadable` listing: one key=value line per setting.
std::string machine_readable_info(const SIM_VERSION& v, const REGISTRY& reg,
                                  const VM_RECORD& vm);
// "BandwidthGroupN=name,Network,limit" (the name in double quotes from 7.0).
std::string bandwidth_group_line(const SIM_VERSION& v, size_t index,
                                 const BANDWIDTH_GROUP& g);
// The file that holds a saved machine's state.
std::string saved_state_file(const VM_RECORD& vm);
// The snapshot keys of machine-readable listings (showvminfo and snapshot
// list --machinereadable).
std::string snapshot_listing(const VM_RECORD& vm);
// The human listing (a subset of the real one's lines).
std::string human_info(const SIM_VERSION& v, const REGISTRY& reg,
                       const VM_RECORD& vm);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_VM_INFO_H_
