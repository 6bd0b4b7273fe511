// startvm and controlvm.
#include <signal.h>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/language.h"
#include "tools/vboxsim/png_writer.h"
#include "tools/vboxsim/start_refusals.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_log.h"
#include "tools/vboxsim/vm_process.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

const char kControl[] = "VBoxManageControlVM.cpp";

// Polls the record until `done` holds or `seconds` pass; true if it held.
template <typename PRED>
bool wait_for(const std::string& uuid, double seconds, PRED done) {
  double deadline = now_seconds() + seconds;
  while (true) {
    bool ok = false, gone = false;
    // Each look takes the registry afresh and gives it back before sleeping, so that the VM
    // process can write the change being waited for.
    with_registry([&](REGISTRY* reg) {
      VM_RECORD* vm = find_vm(reg, uuid);
      gone = vm == nullptr;
      ok = vm && done(*vm);
      return false;
    });
    // Success is tested before the deadline, so there is at least one look even with 0 seconds,
    // and a condition met late still counts. A machine that has been removed ends the wait at
    // once.
    if (ok) return true;
    if (gone || now_seconds() > deadline) return false;
    sleep_for(0.005);
  }
}

void invalid_state(INVOCATION* inv, const std::string& state,
                   const std::string& must, const std::string& context) {
  // The record's state word is turned into its display name; an empty `must` leaves out the hint
  // about which states are allowed.
  COM_ERROR e;
  e.messages.push_back("Invalid machine state: " + vm_state_name(state) +
                       (must.empty() ? "" : " (must be " + must + ")"));
  e.code = kInvalidVmState;
  e.component = "Console";
  e.interface = "IConsole";
  e.context = context;
  e.file = kControl;
  print_com_error(version_of(inv), e, &inv->out);
}

// Writes the screenshot; false after printing the real tool's message.
bool write_screenshot(INVOCATION* inv, const VM_RECORD& vm,
                      const std::string& path) {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::unique_ptr<GUEST_BACKEND> guest =
      backend_of(vm, inv->config.settings.backend);
  // No backend and a backend that reports an error end in the same message. The three outputs are
  // used only after a return of 0.
  if (!guest || guest->screenshot(vm, &width, &height, &rgb) != 0) {
    print_error_line("Could not take a screenshot of the guest's screen.",
                     &inv->out);
    return false;
  }
  if (write_file_atomic(path, encode_png(width, height, rgb)) != 0) {
    print_error_line(
        "Failed to create file '" + path + "' (VERR_PATH_NOT_FOUND).",
        &inv->out);
    return false;
  }
  return true;
}

}  // namespace

// Works in three steps: the record is checked and marked as starting under the lock, the VM
// process is spawned and waited for without it, and the outcome is printed. The lock must be free
// during the wait, because the awaited pid arrives through the same registry.
void cmd_startvm(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "startvm", &p)) return;
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  std::string type = p.get("--type", "gui");
  std::string uuid, name;
  bool restore = false, ok = false;
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, p.positional[0], "VBoxManageMisc.cpp");
    if (!vm) return false;
    // Besides a state with a session, a lock time that has not yet run out also refuses the start.
    if (state_has_session(vm->state) || vm->locked_until > now_seconds()) {
      // The launch wording is the newer one in every release.
      COM_ERROR e;
      e.messages.push_back("The machine '" + vm->name +
                           "' is already locked by a session (or being locked "
                           "or unlocked)");
      e.code = kInvalidObjectState;
      e.component = "Machine";
      e.interface = "IMachine";
      e.context =
          version_at_least(version_of(inv), 6, 0, 0)
              ? "LaunchVMProcess(a->session, sessionType.raw(), "
                "ComSafeArrayAsInParam(aBstrEnv), progress.asOutParam())"
              : "LaunchVMProcess(a->session, sessionType.raw(), "
                "env.raw(), progress.asOutParam())";
      e.file = "VBoxManageMisc.cpp";
      print_com_error(version_of(inv), e, &inv->out);
      return false;
    }
    // Comes before the first change to the record, so a refused start leaves it as it was.
    if (start_refused(inv, *vm)) return false;
    // Must be read before the state is overwritten. It selects "restoring" over "starting", is
    // passed to the VM process, and decides which state a failed start goes back to.
    restore = vm_state_has_saved_state(vm->state);
    vm->settings.erase("statefile");  // a restored state is used up
    vm->state = restore ? "restoring" : "starting";
    vm->state_time = now_seconds();
    vm->session_type = type;
    // 0 means not yet registered; clearing it lets the wait below tell this start's process from
    // an earlier one.
    vm->vm_pid = 0;
    // Copied out because vm must not be used after the registry is released.
    uuid = vm->uuid;
    name = vm->name;
    ok = true;
    return true;
  });
  if (!ok) return;
  inv->out.out(
      localized(inv->config, "Waiting for VM \"%s\" to power on...", name) +
      "\n");
  // A failed spawn skips the wait. Otherwise up to 10 seconds pass until the process has
  // registered its pid or the state has no session any more; the second case catches a process
  // that came and went between two looks.
  bool spawned = spawn_vm_process(inv->self_path, uuid, restore) == 0 &&
                 wait_for(uuid, 10, [](const VM_RECORD& vm) {
                   return vm.vm_pid != 0 || !state_has_session(vm.state);
                 });
  std::string signature = vm_rule(inv->config, name, "signature");
  if (spawned && !signature.empty()) {
    // For a machine with a signature rule the start counts as failed although the process came up:
    // up to 5 seconds are given for its pid to be cleared, and then the failure is printed
    // whatever the wait returned.
    wait_for(uuid, 5, [](const VM_RECORD& vm) { return vm.vm_pid == 0; });
    print_power_up_failed(inv, power_up_message(signature));
    return;
  }
  if (!spawned) {
    with_registry([&](REGISTRY* reg) {
      VM_RECORD* vm = find_vm(reg, uuid);
      // Put back only while no pid is registered, so a process that came up just after the
      // deadline keeps its state. A restore goes back to "saved", a plain start to "poweroff".
      if (vm && vm->vm_pid == 0) vm->state = restore ? "saved" : "poweroff";
      return vm != nullptr;
    });
    print_terminated_during_startup(inv, name);
    return;
  }
  inv->out.out(
      localized(inv->config, "VM \"%s\" has been successfully started.", name) +
      "\n");
}

namespace {

// What controlvm does once the registry is released.
struct CONTROL_PLAN {
  std::string uuid;         // the machine
  int vm_pid = 0;           // its VM process, 0 when not yet registered
  bool wait_off = false;    // stop the VM process and wait for it
  bool wait_saved = false;  // wait until "saving" is over
  bool progress = false;    // print the progress line
};

// Applies one controlvm action to a machine with a session; returns true
// when the record changed.
bool control_action(INVOCATION* inv, VM_RECORD* vm, const std::string& action,
                    const std::string& arg, CONTROL_PLAN* plan) {
  // The "ignore" rule names an action that is accepted but not carried out; "poweroff" and
  // "savestate" are compared with it below.
  std::string ignore = vm_rule(inv->config, vm->name, "ignore");
  VM_STATE from = VM_STATE::kAborted, to = from;
  parse_vm_state(vm->state, &from);
  if (action == "pause" || action == "resume") {
    bool pause = action == "pause";
    // The state table decides whether the event is allowed and which state follows; on a refusal
    // the record is not touched.
    if (!next_vm_state(from, pause ? VM_EVENT::kPause : VM_EVENT::kResume,
                       &to)) {
      invalid_state(inv, vm->state, "", pause ? "Pause()" : "Resume()");
      return false;
    }
    vm->state = vm_state_word(to);
    vm->state_time = now_seconds();
    return true;
  }
  if (action == "poweroff") {
    if (!vm_state_can_power_down(vm->state)) {
      invalid_state(inv, vm->state, "Running, Paused or Stuck",
                    "PowerDown(progress.asOutParam())");
      return false;
    }
    // The record is not changed here: cmd_controlvm signals the process and waits for its pid to
    // be cleared. If the action is ignored, nothing is stopped but the progress line is still
    // printed.
    plan->wait_off = ignore != "poweroff";
    plan->progress = true;
    return false;
  }
  if (action == "savestate") {
    if (!next_vm_state(from, VM_EVENT::kSaveState, &to)) {
      // The front end pauses the machine first and prints that refusal
      // alone, without its code.
      const bool from_7_0 = version_at_least(version_of(inv), 7, 0, 0);
      int number = 0;
      const char* name = nullptr;
      // States with a refusal of their own for the pause get that line; the others get the general
      // invalid state error.
      if (save_pause_refusal(vm->state, from_7_0, &number, &name)) {
        print_error_line(fmt("Machine in invalid state %d -- %s%s", number,
                             name, from_7_0 ? "." : ""),
                         &inv->out);
      } else {
        invalid_state(inv, vm->state, "Running, Paused or Stuck",
                      "SaveState(progress.asOutParam())");
      }
      return false;
    }
    plan->progress = true;
    // An ignored save leaves the state alone and starts no wait, yet still prints the progress
    // line.
    if (ignore == "savestate") return false;
    // Only the first step of the save happens here; cmd_controlvm then waits until the state is no
    // longer "saving".
    vm->state = vm_state_word(to);
    vm->state_time = now_seconds();
    plan->wait_saved = true;
    return true;
  }
  // "setlinkstate" has 12 characters, so a length of 13 allows exactly one more for the card:
  // "setlinkstate1" sets "cableconnected1", while "setlinkstate10" falls through to the invalid
  // parameter message.
  if (starts_with(action, "setlinkstate") && action.size() == 13) {
    if (arg != "on" && arg != "off") {
      print_syntax_error("Invalid link state '" + arg + "'", &inv->out);
      return false;
    }
    vm->settings["cableconnected" + action.substr(12)] = arg;
    return true;
  }
  if (action == "cpuexecutioncap") {
    // The front end turns a number it does not take into 0 and still sends
    // it; the machine then refuses that.
    int64_t cap = is_integer(arg) ? to_int64(arg, -1) : -1;
    if (cap < 0 || cap > 100) {
      print_error_line("Invalid ExecutionCap number '" + arg + "'.", &inv->out);
      cap = 0;
    }
    if (cap < 1) {
      COM_ERROR e;
      e.messages.push_back(
          "Invalid CPU execution cap value: 0 (must be in range [1, 100])");
      e.code = invalid_arg_code(inv->config.settings.host_os);
      e.component = "Machine";
      e.interface = "IMachine";
      e.context = "COMSETTER(CPUExecutionCap)(n)";
      e.file = kControl;
      print_com_error(version_of(inv), e, &inv->out);
      return false;
    }
    vm->settings["cpuexecutioncap"] = fmt("%lld", static_cast<long long>(cap));
    return true;
  }
  if (action == "screenshotpng") {
    if (arg.empty()) {
      print_syntax_error("Incorrect number of parameters", &inv->out);
    } else {
      // The result is not needed, since a failure has already printed its message and the record
      // stays unchanged either way.
      write_screenshot(inv, *vm, absolute_path(arg));
    }
    return false;
  }
  if (action == "acpipowerbutton") {
    std::unique_ptr<GUEST_BACKEND> guest =
        backend_of(*vm, inv->config.settings.backend);
    // Without a backend the button press has no effect and no error is printed.
    if (guest) guest->power_button(*vm);
    return false;
  }
  print_syntax_error("Invalid parameter '" + action + "'", &inv->out);
  return false;
}

}  // namespace

void cmd_controlvm(INVOCATION* inv) {
  // args[1] is the machine and args[2] the action; both are read below without another check.
  if (inv->args.size() < 3) {
    print_syntax_error("Not enough parameters", &inv->out);
    return;
  }
  const std::string action = inv->args[2];
  // A missing argument becomes empty text, which the actions that need one refuse themselves.
  const std::string arg = inv->args.size() > 3 ? inv->args[3] : "";
  CONTROL_PLAN plan;
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, inv->args[1], kControl);
    if (!vm) return false;
    if (!state_has_session(vm->state)) {
      print_not_running(version_of(inv), vm->name, &inv->out);
      return false;
    }
    plan.uuid = vm->uuid;
    // The pid is copied under the lock; the signal and the waits below work from this copy.
    plan.vm_pid = vm->vm_pid;
    return control_action(inv, vm, action, arg, &plan);
  });
  // control_action also returns false when it merely left the record unchanged, so a failure is
  // recognised by the output's status instead.
  if (inv->out.status != 0) return;
  // The VM process notices changes at its next pass; a signal hurries it.
  if (plan.vm_pid > 0) kill(plan.vm_pid, plan.wait_off ? SIGTERM : SIGUSR1);
  if (plan.wait_off) {
    if (plan.vm_pid == 0) {
      // Not yet up: nothing to stop but the record.
      with_registry([&](REGISTRY* reg) {
        VM_RECORD* vm = find_vm(reg, plan.uuid);
        if (vm) vm->state = "poweroff";
        return vm != nullptr;
      });
    }
    // Returns at its first look if no process has registered, otherwise when the process has
    // cleared its pid or 10 seconds are over.
    wait_for(plan.uuid, 10, [](const VM_RECORD& vm) { return vm.vm_pid == 0; });
  }
  if (plan.wait_saved) {
    // The configured save delay is added to the 10 seconds, so a save that is slow on purpose does
    // not use up the margin.
    wait_for(plan.uuid, 10 + inv->config.settings.save_delay,
             [](const VM_RECORD& vm) { return vm.state != "saving"; });
  }
  // Comes after the waits, whether they ended by success or by running out of time.
  if (plan.progress) print_progress(&inv->out);
}

}  // namespace vboxsim
