// The host-level answers: --version and the four list commands keldrun
// reads, laid out as the imitated version prints them.
#ifndef KELDRUN_TOOLS_VBOXSIM_HOST_TEXTS_H_
#define KELDRUN_TOOLS_VBOXSIM_HOST_TEXTS_H_

#include <string>

#include "tools/vboxsim/faults.h"

namespace vboxsim {

// Facts about the real host that the texts show.
struct HOST_FACTS {
  int cpu_count = 1;   // configured processors
  int cpu_online = 1;  // online processors
  int core_count = 1;  // physical cores
  int cpu_mhz = 0;     // 0 when unknown
  std::string cpu_model = "Unknown CPU";
  bool hw_virt = false;  // vmx or svm
  bool pae = false, long_mode = false, nested_paging = false;
  int64_t memory_mb = 0;     // total
  int64_t available_mb = 0;  // available
  std::string os_version;    // "Debian GNU/Linux 12 (GNU/Linux 6.1.0 x86_64)"
  std::string kernel;        // uname -r
};
HOST_FACTS read_host_facts();

std::string version_text(const SIM_CONFIG& config);
std::string hostinfo_text(const SIM_CONFIG& config, const HOST_FACTS& host);
std::string extpacks_text(const SIM_CONFIG& config);
std::string bridgedifs_text(const SIM_CONFIG& config);
// True when `list bridgedifs` names the interface `name`.
bool host_has_interface(const SIM_CONFIG& config, const std::string& name);
std::string systemproperties_text(const SIM_CONFIG& config);
// What the Linux wrapper script prints before every command (kernel-module
// and user warnings), from the host rules; "" normally.
std::string wrapper_warnings(const SIM_CONFIG& config,
                             const std::string& kernel);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_HOST_TEXTS_H_
