// The VM state poll: the state table, the remembered state and the log
// refresh that every poll does.
#include "vm/vboxmanage/run_control.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "util/error_numbers.h"
#include "util/log_line.h"
#include "util/procinfo.h"
#include "util/strings.h"
#include "vm/quote_arg.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

// What a state stands for, as the bits of its row.
enum STATE_BIT : unsigned {
  kUp = 1,         // a live state
  kPaused = 2,     // the guest is frozen
  kSaving = 4,     // its state is being saved
  kRestoring = 8,  // its saved state is being restored
  kCrashed = 16,   // the VM process died or the guest is stuck
  kStuck = 32,     // down, but the VM process keeps the session
};

struct STATE_ROW {
  const char* state;  // VMState=
  unsigned bits;      // STATE_BIT
};

// Every state VirtualBox names: one row each. Every online state (its VM
// process holds the session) but guru meditation counts as up; that one is
// down and crashed, yet still needs a power-off.
const STATE_ROW kStates[] = {
    {"running", kUp},
    {"paused", kUp | kPaused},
    {"starting", kUp},
    {"stopping", kUp},
    {"saving", kUp | kSaving},
    {"restoring", kUp | kRestoring},
    {"livesnapshotting", kUp},
    // 5.0 and later: a snapshot taken without --live, or of a paused VM.
    {"onlinesnapshotting", kUp},
    {"deletingsnapshotlive", kUp},
    {"deletingsnapshotlivepaused", kUp | kPaused},
    {"teleporting", kUp},
    {"teleportingpausedvm", kUp},
    {"teleportingin", kUp},
    // 5.0 to 6.0 only.
    {"faulttolerantsyncing", kUp},
    {"aborted", kCrashed},
    {"gurumeditation", kCrashed | kStuck},
    // 7.0 and later: the process of a saved VM ended before it ran.
    {"aborted-saved", kCrashed},
    // The states without a VM process: known, down, and logged as such.
    {"poweroff", 0},
    {"saved", 0},
    {"teleported", 0},
    {"settingup", 0},
    {"snapshotting", 0},
    {"restoringsnapshot", 0},
    {"deletingsnapshot", 0},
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
  VM_STATE_FLAGS flags;
  for (const STATE_ROW& row : kStates) {
    if (state != row.state) continue;
    flags.is_up = row.bits & kUp;
    flags.is_paused = row.bits & kPaused;
    flags.is_saving = row.bits & kSaving;
    flags.is_restoring = row.bits & kRestoring;
    flags.has_crashed = row.bits & kCrashed;
    flags.is_stuck = row.bits & kStuck;
    // The states with a VM process, up or crashed, are the listed ones.
    flags.listed = row.bits & (kUp | kCrashed);
    flags.known = true;
    break;
  }
  return flags;
}

std::vector<std::string> known_vm_states() {
  std::vector<std::string> states;
  for (const STATE_ROW& row : kStates) states.push_back(row.state);
  return states;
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
