// The subcommand handlers and what they share.
#ifndef KELDRUN_TOOLS_VBOXSIM_COMMANDS_H_
#define KELDRUN_TOOLS_VBOXSIM_COMMANDS_H_

#include <string>
#include <vector>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/options.h"
#include "tools/vboxsim/output.h"
#include "tools/vboxsim/registry.h"

namespace vboxsim {

struct INVOCATION {
  SIM_CONFIG config;              // settings and fault rules
  std::vector<std::string> args;  // subcommand and its arguments
  OUTPUT out;                     // what this invocation answers
  std::string self_path;          // this program, for VM processes
};

inline const SIM_VERSION& version_of(const INVOCATION* inv) {
  return inv->config.settings.version;
}

// Parses inv->args[first..] for `command`; false after a syntax error.
bool parse_args(INVOCATION* inv, size_t first, const std::string& command,
                PARSED_ARGS* parsed);
// The VM, or nullptr after printing the not-found error of `file`.
VM_RECORD* require_vm(INVOCATION* inv, REGISTRY* reg, const std::string& vm,
                      const std::string& file);
// True (after printing the session-lock error) when a session holds the
// machine: a VM process runs, or the lock lingers after a power-off.
bool refuse_if_locked(INVOCATION* inv, const VM_RECORD& vm,
                      const std::string& file);
// True (after printing VirtualBox's refusal) when the machine is saved,
// for a change that needs it powered off (`or_running`: or running, as a
// shared folder's).
bool refuse_unless_mutable(INVOCATION* inv, const VM_RECORD& vm,
                           bool or_running, const std::string& context,
                           const std::string& file);

void cmd_list(INVOCATION* inv);
void cmd_createvm(INVOCATION* inv);
void cmd_registervm(INVOCATION* inv);
void cmd_unregistervm(INVOCATION* inv);
void cmd_adoptstate(INVOCATION* inv);
void cmd_discardstate(INVOCATION* inv);
void cmd_modifyvm(INVOCATION* inv);
void cmd_storagectl(INVOCATION* inv);
void cmd_storageattach(INVOCATION* inv);
void cmd_showhdinfo(INVOCATION* inv);
void cmd_closemedium(INVOCATION* inv);
void cmd_sharedfolder(INVOCATION* inv);
void cmd_bandwidthctl(INVOCATION* inv);
void cmd_showvminfo(INVOCATION* inv);
void cmd_startvm(INVOCATION* inv);
void cmd_controlvm(INVOCATION* inv);
void cmd_snapshot(INVOCATION* inv);
void cmd_debugvm(INVOCATION* inv);
// Kills every VM process of this home directory (test clean-up).
void cmd_vboxsim_cleanup(INVOCATION* inv);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_COMMANDS_H_
