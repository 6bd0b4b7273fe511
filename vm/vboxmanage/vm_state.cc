// The VM state poll: the state table, the remembered state and the log
// refresh that every poll does.
#include "vm/vboxmanage/run_control.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "util/error_numbers.h"
#include "util/log_line.h"
#include "util/procinfo.h"
#include "util/strings.h"
#include "vm/quote_arg.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

struct STATE_ROW {
  const char* state;
  VM_STATE_FLAGS flags;  // up, paused, saving, restoring, crashed, stuck
};

// Every online state (its VM process holds the session) but guru meditation
// counts as up; that one is down and crashed, yet still needs a power-off.
const STATE_ROW kStates[] = {
    {"running", {true, false, false, false, false, false, true}},
    {"paused", {true, true, false, false, false, false, true}},
    {"starting", {true, false, false, false, false, false, true}},
    {"stopping", {true, false, false, false, false, false, true}},
    {"saving", {true, false, true, false, false, false, true}},
    {"restoring", {true, false, false, true, false, false, true}},
    {"livesnapshotting", {true, false, false, false, false, false, true}},
    // 5.0 and later: a snapshot taken without --live, or of a paused VM.
    {"onlinesnapshotting", {true, false, false, false, false, false, true}},
    {"deletingsnapshotlive", {true, false, false, false, false, false, true}},
    {"deletingsnapshotlivepaused",
     {true, true, false, false, false, false, true}},
    {"teleporting", {true, false, false, false, false, false, true}},
    {"teleportingpausedvm", {true, false, false, false, false, false, true}},
    {"teleportingin", {true, false, false, false, false, false, true}},
    // 5.0 to 6.0 only.
    {"faulttolerantsyncing", {true, false, false, false, false, false, true}},
    {"aborted", {false, false, false, false, true, false, true}},
    {"gurumeditation", {false, false, false, false, true, true, true}},
    // 7.0 and later: the process of a saved VM ended before it ran.
    {"aborted-saved", {false, false, false, false, true, false, true}},
    // The states without a VM process: known, down, and logged as such.
    {"poweroff", {}},
    {"saved", {}},
    {"teleported", {}},
    {"settingup", {}},
    {"snapshotting", {}},
    {"restoringsnapshot", {}},
    {"deletingsnapshot", {}},
};

// Unknown states already logged; a few, so odd answers cannot grow it.
constexpr size_t kUnknownStatesLogged = 16;

// True the first time `state` is seen (of the first few).
bool first_sight_of_unknown(const std::string& state) {
  static std::set<std::string>* seen = new std::set<std::string>;
  if (seen->count(state) || seen->size() >= kUnknownStatesLogged) {
    return false;
  }
  seen->insert(state);
  return true;
}

}  // namespace

VM_STATE_FLAGS vm_state_flags(const std::string& state) {
  for (const STATE_ROW& row : kStates) {
    if (state != row.state) continue;
    VM_STATE_FLAGS flags = row.flags;
    flags.known = true;
    return flags;
  }
  return VM_STATE_FLAGS();
}

bool read_vm_state(const std::string& output, std::string& state) {
  const std::string key = "VMState=\"";
  size_t at = output.find(key);
  if (at == std::string::npos) return false;
  at += key.size();
  size_t end = output.find('"', at);
  state = output.substr(at, end == std::string::npos ? end : end - at);
  return true;
}

bool read_process_id(const std::string& log, int32_t& pid) {
  const std::string key = "Process ID: ";
  size_t at = log.find(key);
  if (at == std::string::npos) return false;
  at += key.size();
  size_t end = log.find('\n', at);
  if (end == std::string::npos) end = log.size();
  std::string text = log.substr(at, end - at);
  trim_spaces(text);
  if (text.empty()) return false;
  errno = 0;
  long long value = strtoll(text.c_str(), nullptr, 10);
  if (errno || value < INT32_MIN || value > INT32_MAX) value = 0;
  pid = static_cast<int32_t>(value);
  return true;
}

std::string& last_reported_vm_state() {
  static std::string* state = new std::string("poweroff");
  return *state;
}

int VBOX_VM::poll_vm(bool log_state_changes) {
  if (start_confirmed && vm_process_id && !pid_alive(vm_process_id)) {
    write_log_line(
        "Status Report: virtualbox/vboxheadless is no longer running.");
  }

  // Run once per monitoring pass: untraced so the trace stays readable, and
  // failures unlogged since the next pass asks again.
  std::string command =
      "showvminfo " + quote_arg(vm_instance_name) + " --machinereadable ";
  std::string output;
  std::string state;
  bool read =
      vbm_popen(command, output, "VM state", false, false, false) == 0 &&
      read_vm_state(output, state);
  VM_STATE_FLAGS flags = vm_state_flags(state);
  if (read && !flags.known) {
    // A word of a newer VirtualBox, or a garbled answer: it says nothing
    // about the VM, so the last known state stands until the next poll.
    if (first_sight_of_unknown(state)) {
      write_log_line(
          "VM state '%s' is unknown; the last known state stands until the "
          "next poll.",
          state.c_str());
    }
  } else if (read) {
    is_up = flags.is_up;
    is_paused = flags.is_paused;
    is_saving = flags.is_saving;
    is_restoring = flags.is_restoring;
    has_crashed = flags.has_crashed;
    is_stuck = flags.is_stuck;
    if (log_state_changes) {
      if (!flags.listed) {
        write_log_line("VM is no longer is a running state. It is in '%s'.",
                       state.c_str());
      }
      std::string& last = last_reported_vm_state();
      if (state != last) {
        write_log_line("VM state change detected. (old = '%s', new = '%s')",
                       last.c_str(), state.c_str());
        last = state;
      }
    }
  }

  dump_guest_log_lines();
  return read ? 0 : ERR_EXEC;
}

}  // namespace vboxmanage
