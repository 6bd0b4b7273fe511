// Opening media the way the real tool's OpenMedium does: by UUID or path,
// registering an existing file on first use.
#ifndef KELDRUN_TOOLS_VBOXSIM_MEDIA_H_
#define KELDRUN_TOOLS_VBOXSIM_MEDIA_H_

#include <string>

#include "tools/vboxsim/commands.h"

namespace vboxsim {

// The medium named by `target` (a UUID, or a path relative to the working
// directory). An unknown existing file is registered as `type` (hdd, dvd,
// floppy). On failure prints VBOX_E_FILE_ERROR (missing file) or
// VBOX_E_OBJECT_NOT_FOUND (unknown UUID) and returns nullptr.
MEDIUM_RECORD* open_medium(INVOCATION* inv, REGISTRY* reg,
                           const std::string& target, const std::string& type);
// The UUID the file itself carries: a VDI's creation UUID from its header,
// for any other file the simulator's own mark in an extended attribute,
// given on the first look. "" when none can be read or kept (a file system
// without user attributes): such a file always fits its registry entry.
std::string file_uuid(const std::string& path);
// Gives the file `uuid` (as --setuuid does); returns 0 or -1.
int set_file_uuid(const std::string& path, const std::string& uuid);
// "" for an accessible medium; else why not, as "Access Error:" shows it:
// the file was replaced by one with another UUID while the registry kept
// the old entry.
std::string medium_access_error(const MEDIUM_RECORD& m);
// Capacity in megabytes, from the file's size.
long long medium_megabytes(const MEDIUM_RECORD& m);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_MEDIA_H_
