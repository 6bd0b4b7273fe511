// Helpers of the registration operations (vm/vboxmanage/registration.cc),
// split out so that tests and the fuzz targets can feed them text.
#ifndef KELDRUN_VM_VBOXMANAGE_REGISTRATION_H_
#define KELDRUN_VM_VBOXMANAGE_REGISTRATION_H_

#include <string>

namespace vboxmanage {

// The UUID of the first VM that showhdinfo names as a user of the medium:
// the text after the first "(UUID: " that follows the users' label ("In use
// by VMs:" in either language) up to the next ')' (or the end). False,
// `uuid` unchanged, when there is none.
bool read_medium_user(const std::string& output, std::string& uuid);

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_REGISTRATION_H_
