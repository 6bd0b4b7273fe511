// The simulated VirtualBox version and the texts and choices that follow it.
#ifndef KELDRUN_TOOLS_VBOXSIM_VERSION_H_
#define KELDRUN_TOOLS_VBOXSIM_VERSION_H_

#include <string>

namespace vboxsim {

struct SIM_VERSION {
  int major = 7;  // the release being imitated
  int minor = 2;
  int build = 4;
  int revision = 170995;  // the svn revision printed after "r"
  std::string tag;        // distribution tag such as "_Ubuntu", may be empty
};

// Reads "7.0.18", "6.1.10_Ubuntu" or "5.2.44r139111"; returns 0 or -1.
int parse_version(const std::string& text, SIM_VERSION* version);
// Compares with the release major.minor.build: <0, 0 or >0.
int version_cmp(const SIM_VERSION& v, int major, int minor, int build);
bool version_at_least(const SIM_VERSION& v, int major, int minor, int build);
// "7.2.4" and the --version text "7.2.4r170995" (with the tag if any).
std::string version_number(const SIM_VERSION& v);
std::string version_banner(const SIM_VERSION& v);

// Component names gained a "Wrap" suffix in 5.0 ("Machine" -> "MachineWrap").
std::string component_name(const SIM_VERSION& v, const std::string& base);
// The session-lock message for a machine name: the wording changed after 5.1.
std::string lock_message(const SIM_VERSION& v, const std::string& vm);
// The remote-desktop extension pack: renamed in 7.1.0, without VBoxVRDP
// from 7.2.6.
std::string extpack_name(const SIM_VERSION& v);
bool extpack_has_vrdp(const SIM_VERSION& v);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_VERSION_H_
