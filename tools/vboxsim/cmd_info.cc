// showvminfo.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_info.h"

namespace vboxsim {

void cmd_showvminfo(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "showvminfo", &p)) return;
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  // Reading the state also settles a VM process that died (-> aborted),
  // so save what store_open found.
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, p.positional[0], "VBoxManageInfo.cpp");
    // Also true for an unknown machine, since other machines' settled states still need saving.
    if (!vm) return true;
    if (p.has("--log")) {
      // Log 0 is the plain VBox.log, and a higher number is added as a suffix: 2 reads VBox.log.2.
      // The folder is taken from where the settings file lies.
      int index = static_cast<int>(to_int64(p.get("--log"), 0));
      std::string path = dir_name(vm->settings_file) + "/Logs/VBox.log" +
                         (index ? fmt(".%d", index) : "");
      std::string text;
      // A log that cannot be read is answered with the COM error the real tool gives; the registry
      // is saved all the same.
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
    // Both forms take the whole registry besides the machine, and the option alone chooses between
    // them.
    inv->out.out(p.has("--machinereadable")
                     ? machine_readable_info(version_of(inv), *reg, *vm)
                     : human_info(version_of(inv), *reg, *vm));
    return true;
  });
}

}  // namespace vboxsim
