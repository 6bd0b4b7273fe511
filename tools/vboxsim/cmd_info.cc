// showvminfo.
#include <unistd.h>

#include <string>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_info.h"

namespace vboxsim {

namespace {

// "vm odd_state=WORD when=PATH times=N": while the VM runs and once PATH
// exists, N answers show VMState="WORD" instead of its state. Outside the
// registry's lock: counting the rule takes the same lock.
void odd_state_answer(const SIM_CONFIG& config, const std::string& name,
                      const std::string& state, std::string* info) {
  const RULE* rule = find_vm_rule(config, name, "odd_state");
  // The state is the one the answer was built from, copied while the registry was locked.
  if (!rule || state != "running") return;
  auto when = rule->keys.find("when");
  // A rule without "when" applies as soon as the machine runs.
  if (when != rule->keys.end() && access(when->second.c_str(), F_OK) != 0) {
    return;
  }
  // Counted only after the state and the file have been checked, so an answer given too early does
  // not use up one of the N times.
  if (!take_fail(config, *rule)) return;
  // With odd_state=stuck, VMState="running" becomes VMState="stuck". The equals sign directly
  // after VMState keeps longer names with the same beginning from matching.
  const std::string key = "VMState=\"" + state + "\"";
  size_t at = info->find(key);
  if (at == std::string::npos) return;
  info->replace(at, key.size(),
                "VMState=\"" + rule->keys.at("odd_state") + "\"");
}

}  // namespace

void cmd_showvminfo(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "showvminfo", &p)) return;
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  // Reading the state also settles a VM process that died (-> aborted),
  // so save what store_open found.
  std::string name, state, info;
  bool machine_readable = false;
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, p.positional[0], "VBoxManageInfo.cpp");
    if (!vm) return true;
    if (p.has("--log")) {
      // Index 0, also the fallback, reads VBox.log; index 2 reads VBox.log.2.
      int index = static_cast<int>(to_int64(p.get("--log"), 0));
      std::string path = dir_name(vm->settings_file) + "/Logs/VBox.log" +
                         (index ? fmt(".%d", index) : "");
      std::string text;
      if (!read_file(path, &text)) {
        COM_ERROR e;
        e.messages.push_back("Could not open log file '" + path +
                             "' (VERR_FILE_NOT_FOUND)");
        e.code = {"VBOX_E_IPRT_ERROR", 0x80bb0005u};
        e.component = "Machine";
        e.interface = "IMachine";
        e.context =
            "ReadLog(uLogIdx, uOffset, _1M, "
            "ComSafeArrayAsOutParam(aLogData))";
        e.file = "VBoxManageInfo.cpp";
        print_com_error(version_of(inv), e, &inv->out);
      } else {
        inv->out.out(text);
      }
      return true;
    }
    // The human form is printed right here and never passes through odd_state_answer.
    if (!p.has("--machinereadable")) {
      inv->out.out(human_info(version_of(inv), *reg, *vm));
      return true;
    }
    // Only built here and not yet printed, because the odd_state rule can be applied only after
    // the lock is released.
    info = machine_readable_info(version_of(inv), *reg, *vm);
    machine_readable = true;
    name = vm->name;
    state = vm->state;
    return true;
  });
  // The log and the human form have already been printed inside the callback.
  if (!machine_readable) return;
  odd_state_answer(inv->config, name, state, &info);
  inv->out.out(info);
}

}  // namespace vboxsim
