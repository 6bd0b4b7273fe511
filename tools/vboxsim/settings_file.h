// The machine settings file NAME.vbox: written whenever a machine's settings
// change, read back by registervm.
#ifndef KELDRUN_TOOLS_VBOXSIM_SETTINGS_FILE_H_
#define KELDRUN_TOOLS_VBOXSIM_SETTINGS_FILE_H_

#include <string>
#include <vector>

#include "tools/vboxsim/registry.h"

namespace vboxsim {

// The file's text: an XML document naming the machine, its media and its
// settings. Runtime fields (pids, counters) are left out.
std::string settings_file_text(const VM_RECORD& vm, const REGISTRY& reg);
// Reads a settings file's text into a machine (powered off or saved) and
// the media it uses. Returns 0, or -1 when the text is not a settings file.
int parse_settings_file(const std::string& text, VM_RECORD* vm,
                        std::vector<MEDIUM_RECORD>* media);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_SETTINGS_FILE_H_
