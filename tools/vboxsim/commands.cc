/*
 * Holds the opening steps shared by the subcommand handlers: parse the arguments, find the
 * machine, then ask whether its lock or state forbids the change. A step that fails prints its own
 * error to inv->out, so the handler can simply return.
 */
#include "tools/vboxsim/commands.h"

#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

bool parse_args(INVOCATION* inv, size_t first, const std::string& command,
                PARSED_ARGS* parsed) {
  return parse_options(version_of(inv), inv->config.settings.host_os, inv->args,
                       first, command, parsed, &inv->out) == 0;
}

VM_RECORD* require_vm(INVOCATION* inv, REGISTRY* reg, const std::string& vm,
                      const std::string& file) {
  VM_RECORD* found = find_vm(reg, vm);
  if (!found) print_vm_not_found(version_of(inv), vm, file, &inv->out);
  return found;
}

bool refuse_unless_mutable(INVOCATION* inv, const VM_RECORD& vm,
                           bool or_running, const std::string& context,
                           const std::string& file) {
  // Only a saved state is refused here. A running machine passes, so handlers that need it off
  // call refuse_if_locked first, and `or_running` alters the message alone.
  if (!vm_state_has_saved_state(vm.state)) return false;
  COM_ERROR e;
  e.messages.push_back(std::string("The machine is not mutable") +
                       (or_running ? " or running" : "") + " (state is " +
                       vm_state_name(vm.state) + ")");
  e.code = kInvalidVmState;
  e.component = "SessionMachine";
  e.interface = "IMachine";
  e.context = context;
  e.file = file;
  print_com_error(version_of(inv), e, &inv->out);
  return true;
}

bool refuse_if_locked(INVOCATION* inv, const VM_RECORD& vm,
                      const std::string& file) {
  // A lock ending exactly now counts as over: locked_until 100 at time 100 passes.
  if (!state_has_session(vm.state) && vm.locked_until <= now_seconds()) {
    return false;
  }
  print_session_locked(version_of(inv), vm.name,
                       "LockMachine(a->session, LockType_Write)", file,
                       &inv->out);
  return true;
}

}  // namespace vboxsim
