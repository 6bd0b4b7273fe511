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
// Capacity in megabytes, from the file's size.
long long medium_megabytes(const MEDIUM_RECORD& m);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_MEDIA_H_
