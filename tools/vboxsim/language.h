// The language of VBoxManage's human-readable output. From 7.0 the tool
// translates it into the language of VirtualBox's service, whatever its own
// environment says; Russian is the only translation shipped. Machine-readable
// output and error lines stay English.
#ifndef KELDRUN_TOOLS_VBOXSIM_LANGUAGE_H_
#define KELDRUN_TOOLS_VBOXSIM_LANGUAGE_H_

#include <string>

#include "tools/vboxsim/faults.h"

namespace vboxsim {

// True when the rule "host language=ru" is set and the release translates.
bool prints_russian(const SIM_CONFIG& config);

// `english` (one of the texts below, with its spacing) as the host's
// language prints it; "%s" in the text is replaced by `value`. A text without
// a translation is printed in English.
//   "Processor count: ", "Processor online count: ", "Name:            ",
//   "Default Guest Additions ISO:     ", "Extension Packs: ", "Pack no.%s:   ",
//   "Usable:         ", "In use by VMs:  ",
//   "This machine does not have any snapshots",
//   "Waiting for VM \"%s\" to power on...",
//   "VM \"%s\" has been successfully started."
std::string localized(const SIM_CONFIG& config, const std::string& english,
                      const std::string& value = "");

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_LANGUAGE_H_
