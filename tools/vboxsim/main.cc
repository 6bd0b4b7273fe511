// VBoxManage as the simulator answers it: global options, the host
// wrapper's warnings, fault rules, the subcommand, and the command log.
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "tools/vboxsim/command_log.h"
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/host_texts.h"
#include "tools/vboxsim/session_lock.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_process.h"

using namespace vboxsim;

namespace {

// A handler returns nothing: its output and exit status go into the invocation's `out`, which main
// logs and writes at the end.
typedef void (*HANDLER)(INVOCATION*);

const std::map<std::string, HANDLER>& handlers() {
  // Built on the first call and shared afterwards. main rejects a command that is not a key here
  // as a syntax error, so a new subcommand needs an entry. The version options are not listed
  // because main answers them itself.
  static const std::map<std::string, HANDLER> table = {
      {"list", cmd_list},
      {"createvm", cmd_createvm},
      {"registervm", cmd_registervm},
      {"unregistervm", cmd_unregistervm},
      {"adoptstate", cmd_adoptstate},
      {"discardstate", cmd_discardstate},
      {"modifyvm", cmd_modifyvm},
      {"storagectl", cmd_storagectl},
      {"storageattach", cmd_storageattach},
      {"showhdinfo", cmd_showhdinfo},
      {"showmediuminfo", cmd_showhdinfo},
      {"closemedium", cmd_closemedium},
      {"sharedfolder", cmd_sharedfolder},
      {"bandwidthctl", cmd_bandwidthctl},
      {"showvminfo", cmd_showvminfo},
      {"startvm", cmd_startvm},
      {"controlvm", cmd_controlvm},
      {"snapshot", cmd_snapshot},
      {"debugvm", cmd_debugvm},
      {"vboxsim-cleanup", cmd_vboxsim_cleanup},
  };
  return table;
}

// The context file of a command's errors.
std::string source_file(const std::string& command) {
  if (command == "modifyvm") return "VBoxManageModifyVM.cpp";
  if (command == "storagectl" || command == "storageattach") {
    return "VBoxManageStorageController.cpp";
  }
  if (command == "showvminfo") return "VBoxManageInfo.cpp";
  if (command == "showhdinfo" || command == "closemedium") {
    return "VBoxManageDisk.cpp";
  }
  if (command == "controlvm") return "VBoxManageControlVM.cpp";
  if (command == "snapshot") return "VBoxManageSnapshot.cpp";
  if (command == "debugvm") return "VBoxManageDebugVM.cpp";
  if (command == "bandwidthctl") return "VBoxManageBandwidthControl.cpp";
  // Commands without a file of their own above, startvm and createvm among them, share this one.
  return "VBoxManageMisc.cpp";
}

// Turns a "fail" rule into the error VBoxManage would print: the rule's code word is mapped to a
// result code name, looked up, and printed in the form that suits the code. It reads args[0], so
// it must only run for a command line that is not empty.
void print_injected_failure(INVOCATION* inv, const RULE& rule) {
  const SIM_VERSION& v = version_of(inv);
  const std::string& command = inv->args[0];
  std::string vm = inv->args.size() > 1 ? inv->args[1] : "";
  std::string code_text =
      rule.keys.count("code") ? rule.keys.at("code") : "E_FAIL";
  // The host speaks XPCOM unless the rule or the host setting asks for the
  // Windows (COM) names of the two service failures.
  bool windows =
      rule.keys.count("windows") || inv->config.settings.host_os == "Windows";
  // "lock", "rpc" and "service" are short words for a rule to use; any other value is taken as a
  // result code name.
  if (code_text == "lock") code_text = "VBOX_E_INVALID_OBJECT_STATE";
  if (code_text == "rpc") {
    code_text = windows ? "RPC_S_SERVER_UNAVAILABLE" : "NS_ERROR_CALL_FAILED";
  }
  if (code_text == "service") {
    code_text = windows ? "CO_E_SERVER_EXEC_FAILURE"
                        : "NS_ERROR_FACTORY_NOT_REGISTERED";
  }
  RESULT_CODE code;
  // A name the lookup does not know becomes the general E_FAIL instead of stopping the command.
  if (find_result_code(code_text, &code) != 0) code = {"E_FAIL", 0x80004005u};
  std::string text = rule.keys.count("text") ? rule.keys.at("text") : "";
  // With these two codes there is no VirtualBox object that could report an error, so fixed lines
  // replace the usual COM error block. The rule's own text is not used here.
  if (code.code == 0x80080005u || code.code == 0x80040154u) {
    inv->out.err(
        "VBoxManage: error: Failed to create the VirtualBox object!\n" +
        fmt("VBoxManage: error: Code %s (0x%08x) - %s (extended info not "
            "available)\n",
            code.name, code.code,
            code.code == 0x80080005u ? "Server execution failed"
                                     : "Class not registered") +
        "VBoxManage: error: Most likely, the VirtualBox COM server is "
        "not running or failed to start.\n");
    inv->out.status = 1;
    return;
  }
  COM_ERROR e;
  e.code = code;
  e.component = "Machine";
  e.interface = "IMachine";
  e.file = source_file(command);
  // A lock failure comes from opening the session, not from the command's handler, hence its own
  // context line and a default message that names the VM from the second argument.
  if (code.code == 0x80bb0007u) {
    e.messages.push_back(text.empty() ? lock_message(v, vm) : text);
    e.context = "LockMachine(a->session, LockType_Write)";
  } else {
    if (text.empty()) {
      if (code.code == 0x800706bau) {
        text = "The RPC server is unavailable.";
      } else if (code.code == 0x800706beu) {
        text = "The remote procedure call failed.";
      } else {
        text = "Operation failed";
      }
    }
    e.messages.push_back(text);
    // The command's name goes in as typed: startvm gives "RTEXITCODE handlestartvm(HandlerArg*)".
    e.context = "RTEXITCODE handle" + command + "(HandlerArg*)";
  }
  print_com_error(v, e, &inv->out);
}

// Applies the command rules; false when the command must not run.
bool apply_rules(INVOCATION* inv, const std::vector<std::string>& argv) {
  // Rules take effect in the order matching_rules returns them, so a delay listed before a failure
  // is waited out first. Only "fail" ends the loop early; after the others the command goes on,
  // except that "hang" never returns. Where take_fail refuses, the rule is passed over.
  for (const RULE* r : matching_rules(inv->config, inv->args)) {
    if (r->kind == "delay") {
      sleep_for(
          to_double(r->keys.count("seconds") ? r->keys.at("seconds") : "1"));
    } else if (r->kind == "stop" && take_fail(inv->config, *r)) {
      // Goes on once something sends SIGCONT.
      raise(SIGSTOP);
    } else if (r->kind == "daemon") {
      // A child that keeps the command's output open after it has ended.
      if (fork() == 0) {
        sleep_for(
            to_double(r->keys.count("seconds") ? r->keys.at("seconds") : "60"));
        _exit(0);
      }
    } else if (r->kind == "warn") {
      std::string text = r->keys.count("text") ? r->keys.at("text") : "";
      // Adds the newline only when the rule's text lacks one, so a warning without text prints an
      // empty line.
      inv->out.err(text + (ends_with(text, "\n") ? "" : "\n"));
    } else if (r->kind == "hang" && take_fail(inv->config, *r)) {
      // main's own log call is never reached from here, so the entry is written now, with "hang"
      // in place of the exit status. It comes before the mark file, so whoever sees the mark also
      // finds the entry.
      append_command_log(inv->config.home, argv, "hang", inv->out.all());
      // A file that tells a test the command now hangs.
      auto mark = r->keys.find("mark");
      if (mark != r->keys.end()) write_file_atomic(mark->second, "");
      while (true) pause();
    } else if (r->kind == "fail" && take_fail(inv->config, *r)) {
      print_injected_failure(inv, *r);
      return false;
    }
  }
  return true;
}

void write_output(const OUTPUT& out) {
  // Chunks go out in the order they were produced, each to its own descriptor, which keeps normal
  // output and errors in sequence. write may take only part of the data, so the inner loop
  // continues from `done`; a failed write gives up that chunk only.
  for (const auto& c : out.chunks) {
    size_t done = 0;
    while (done < c.text.size()) {
      ssize_t n = write(c.fd, c.text.data() + done, c.text.size() - done);
      if (n <= 0) break;
      done += n;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The entry point of the VM process, taken before the configuration is loaded here, so the
  // warnings, rules and command log below do not apply to it.
  if (argc >= 3 && strcmp(argv[1], "vboxsim-vm-process") == 0) {
    return vm_process_main(argv[2],
                           argc >= 4 && strcmp(argv[3], "restore") == 0);
  }
  std::vector<std::string> all(argv + 1, argv + argc);
  INVOCATION inv;
  load_config(vbox_home(), &inv.config);
  if (!make_backend(inv.config.settings.backend)) {
    // Refused before any command runs, so nothing is half done with it.
    fprintf(stderr, "vboxsim: unknown backend '%s' (known: %s)\n",
            inv.config.settings.backend.c_str(), backend_names().c_str());
    return 2;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  // readlink adds no terminating zero, so the string is built from the returned length. When the
  // link cannot be read, argv[0] stands in.
  inv.self_path = n > 0 ? std::string(self, n) : argv[0];
  size_t first = 0;
  // Skips these options only in front of the command. For "-q list vms" the arguments become "list
  // vms", while `all` keeps the full line for the log.
  while (first < all.size() &&
         (all[first] == "-q" || all[first] == "--nologo" ||
          all[first] == "-nologo")) {
    ++first;
  }
  inv.args.assign(all.begin() + first, all.end());
  // Set before anything can fail, because print_syntax_error is handed only the output object.
  inv.out.syntax_usage =
      syntax_usage_text(version_of(&inv), inv.args.empty() ? "" : inv.args[0]);

  struct utsname host;
  uname(&host);
  std::string warnings = wrapper_warnings(inv.config, host.release);
  // Queued first, so the warnings precede the answer of every command, --version included.
  if (!warnings.empty()) inv.out.out(warnings);
  if (!host_rule(inv.config, "compiled_older").empty()) {
    inv.out.err(
        "Warning: program compiled against libxml 212 using older 209\n");
  }
  // Without a command there is nothing to match rules against, so none are applied here.
  if (inv.args.empty()) {
    inv.out.out("Oracle VirtualBox Command Line Management Interface Version " +
                version_number(version_of(&inv)) + "\n");
    inv.out.err("VBoxManage: error: No command given\n");
    inv.out.status = 2;
  } else if (inv.args[0] == "--version" || inv.args[0] == "-v" ||
             inv.args[0] == "-version") {
    // Fault rules can hit the version query too, but it takes no session.
    if (apply_rules(&inv, all)) inv.out.out(version_text(inv.config));
  } else if (!handlers().count(inv.args[0])) {
    print_syntax_error("Invalid command '" + inv.args[0] + "'", &inv.out);
  } else if (apply_rules(&inv, all)) {
    // The session is taken after the rules, so an injected failure never opens one. When
    // take_session refuses, the handler is skipped, yet finish_session still runs.
    HELD_SESSION session;
    if (take_session(&inv, source_file(inv.args[0]), &session)) {
      handlers().at(inv.args[0])(&inv);
    }
    finish_session(&inv, &session);
  }
  // Logged before the output is written, so a caller that has read the answer can already find the
  // command in the log.
  append_command_log(inv.config.home, all, fmt("%d", inv.out.status),
                     inv.out.all());
  write_output(inv.out);
  return inv.out.status;
}
