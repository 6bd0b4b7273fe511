// Settings and fault rules: what the simulator is told to imitate. Both come
// from one rules file (VBOXSIM_RULES, else "vboxsim-rules.txt" in the home
// directory); environment variables VBOXSIM_<SETTING> override settings.
#ifndef KELDRUN_TOOLS_VBOXSIM_FAULTS_H_
#define KELDRUN_TOOLS_VBOXSIM_FAULTS_H_

#include <map>
#include <string>
#include <vector>

#include "tools/vboxsim/version.h"

namespace vboxsim {

struct RULE {
  std::string kind;  // set, fail, delay, warn, hang, host, vm
  std::map<std::string, std::string> keys;  // key=value words; bare words = "1"
  std::vector<std::string> words;           // the words after the kind
  std::string line;                         // the rule as written
};

struct SIM_SETTINGS {
  SIM_VERSION version;           // the VirtualBox being imitated
  double start_delay = 0.1;      // seconds in "starting" before "running"
  double restore_delay = 0.1;    // seconds in "restoring"
  double save_delay = 0.1;       // seconds in "saving"
  double snapshot_delay = 0.05;  // seconds in "livesnapshotting"
  double poll_interval = 0.02;   // VM process loop period, seconds
  double net_rate = 0;           // background guest traffic, bytes/second
  std::string guest_additions = "/usr/share/virtualbox/VBoxGuestAdditions.iso";
  std::string host_os = "Linux";   // the host's operating system name
  std::string backend = "script";  // what runs the guests, see guest_backend.h
  // The qemu backend's guest image: a directory with vmlinuz and initrd.img.
  std::string qemu_image;
  // "tcg" keeps the qemu backend off KVM; otherwise KVM where it works.
  std::string qemu_accel;
};

struct SIM_CONFIG {
  std::string home;         // VirtualBox home directory
  std::string rules_path;   // "" when no rules file exists
  std::vector<RULE> rules;  // in file order
  SIM_SETTINGS settings;
};

// Parses one rule line (comments and blank lines give kind ""); returns 0
// or -1 with `error` set.
int parse_rule(const std::string& line, RULE* rule, std::string* error);
// Loads rules and settings; bad lines are reported on standard error and
// skipped. Returns 0.
int load_config(const std::string& home, SIM_CONFIG* config);

// The value of a host rule ("" when no such rule): e.g. host_rule(c,
// "kernel_warning") is "vboxdrv" for the line "host kernel_warning=vboxdrv".
std::string host_rule(const SIM_CONFIG& config, const std::string& key);
// The value of a vm rule for machine `vm` (rules without name= apply to all).
std::string vm_rule(const SIM_CONFIG& config, const std::string& vm,
                    const std::string& key);
// The first vm rule for machine `vm` that has `key`, or null.
const RULE* find_vm_rule(const SIM_CONFIG& config, const std::string& vm,
                         const std::string& key);

// The command rules (fail, delay, warn, hang) that match an invocation's
// arguments (without the global options). A rule matches when cmd= equals
// the subcommand and, if given, arg= equals one of the arguments and vm=
// the first. Fail rules with times=N are used up across invocations: the
// count is kept in the home directory, under the store lock.
std::vector<const RULE*> matching_rules(const SIM_CONFIG& config,
                                        const std::vector<std::string>& args);
// True when a fail rule (or another rule with times=) still applies to
// this call, counting it if so.
bool take_fail(const SIM_CONFIG& config, const RULE& rule);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_FAULTS_H_
