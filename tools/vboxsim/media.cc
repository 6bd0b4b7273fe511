/*
 * Turns a UUID or path into a record in the registry, adding one on first use of an existing file,
 * and measures a medium by its file. Lookup comes first, and a failure prints its error into the
 * invocation's output and returns null.
 */
#include "tools/vboxsim/media.h"

#include <sys/stat.h>

#include "tools/vboxsim/text_util.h"

namespace vboxsim {

MEDIUM_RECORD* open_medium(INVOCATION* inv, REGISTRY* reg,
                           const std::string& target, const std::string& type) {
  MEDIUM_RECORD* m = find_medium(reg, target);
  if (m) return m;
  // An unknown UUID ends here, since it gives no path from which a record could be made.
  if (looks_like_uuid(target)) {
    COM_ERROR e;
    std::string kind = type == "dvd"      ? "DVD"
                       : type == "floppy" ? "floppy"
                                          : "hard disk";
    e.messages.push_back("Could not find an open " + kind + " with UUID {" +
                         to_lower(target) + "}");
    e.code = kObjectNotFound;
    e.component = "VirtualBox";
    e.interface = "IVirtualBox";
    e.context =
        "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, "
        "enmAccessMode, fForceNewUuidOnOpen, pMedium.asOutParam())";
    e.file = "VBoxManageDisk.cpp";
    print_com_error(version_of(inv), e, &inv->out);
    return nullptr;
  }
  std::string path = absolute_path(target);
  if (!file_exists(path) || is_dir(path)) {
    print_medium_not_found(version_of(inv), path, &inv->out);
    return nullptr;
  }
  MEDIUM_RECORD added;
  added.uuid = new_uuid();
  added.path = path;
  added.type = type;
  // Without a dot, npos + 1 wraps to 0 and the whole path is compared, giving RAW. "/d/a.VMDK"
  // gives "vmdk".
  std::string ext = to_lower(path.substr(path.find_last_of('.') + 1));
  added.format = ext == "vmdk"  ? "VMDK"
                 : ext == "vhd" ? "VHD"
                 : ext == "vdi" ? "VDI"
                                : "RAW";
  reg->media.push_back(added);
  // Points at the stored element, not the local copy.
  return &reg->media.back();
}

long long medium_megabytes(const MEDIUM_RECORD& m) {
  struct stat st;
  if (stat(m.path.c_str(), &st) != 0) return 0;
  // Rounds down: a file of 1.5 MiB counts as 1.
  return static_cast<long long>(st.st_size) / (1024 * 1024);
}

}  // namespace vboxsim
