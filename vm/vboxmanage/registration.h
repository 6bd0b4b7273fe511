// Helpers of the registration operations (vm/vboxmanage/registration.cc),
// split out so that tests and the fuzz targets can feed them text.
#ifndef KELDRUN_VM_VBOXMANAGE_REGISTRATION_H_
#define KELDRUN_VM_VBOXMANAGE_REGISTRATION_H_

#include <string>
#include <vector>

namespace vboxmanage {

struct MEDIUM_USER {
  std::string name;  // the VM's name as showhdinfo prints it
  std::string uuid;
};

// The VMs that showhdinfo names as users of the medium: one on the line of
// the users' label ("In use by VMs:" in either language) and one on each
// indented line after it, each the name before " (UUID: " and the text
// after it up to the next ')' (or the line's end).
std::vector<MEDIUM_USER> read_medium_users(const std::string& output);

// The UUID of the first of them. False, `uuid` unchanged, when there is
// none.
bool read_medium_user(const std::string& output, std::string& uuid);

// The UUIDs of the media that "list hdds" (dvds, floppies) shows at a
// path inside `slot`: each block's "UUID:" line, when the block names a
// path under "<slot>/".
std::vector<std::string> slot_media_uuids(const std::string& output,
                                          const std::string& slot);

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_REGISTRATION_H_
