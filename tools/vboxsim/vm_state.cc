#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

struct STATE_NAMES {
  VM_STATE state;
  const char* word;   // VMState=
  const char* label;  // VBox.log; nullptr: never logged, reads as aborted
  const char* name;   // the MachineState name error messages print
  bool session;       // a VM process holds the session
  bool frozen;        // the guest does not run
};

const STATE_NAMES kStates[] = {
    {VM_STATE::kPoweredOff, "poweroff", "PoweredOff", "PoweredOff", false,
     false},
    {VM_STATE::kStarting, "starting", "Starting", "Starting", true, false},
    {VM_STATE::kRunning, "running", "Running", "Running", true, false},
    {VM_STATE::kPaused, "paused", "Paused", "Paused", true, true},
    {VM_STATE::kSaving, "saving", "Saving", "Saving", true, true},
    {VM_STATE::kSaved, "saved", "Saved", "Saved", false, false},
    {VM_STATE::kRestoring, "restoring", "Restoring", "Restoring", true, false},
    {VM_STATE::kStopping, "stopping", "Stopping", "Stopping", true, false},
    {VM_STATE::kLiveSnapshotting, "livesnapshotting", "LiveSnapshotting",
     "LiveSnapshotting", true, true},
    {VM_STATE::kOnlineSnapshotting, "onlinesnapshotting", "OnlineSnapshotting",
     "OnlineSnapshotting", true, true},
    {VM_STATE::kGuruMeditation, "gurumeditation", "GuruMeditation", "Stuck",
     true, true},
    {VM_STATE::kAborted, "aborted", "Aborted", "Aborted", false, false},
    {VM_STATE::kAbortedSaved, "aborted-saved", "Aborted", "AbortedSaved", false,
     false},
    {VM_STATE::kStuck, "stuck", nullptr, "Stuck", true, false},
    {VM_STATE::kDeletingSnapshotLive, "deletingsnapshotlive", nullptr,
     "DeletingSnapshotOnline", true, false},
    {VM_STATE::kDeletingSnapshotLivePaused, "deletingsnapshotlivepaused",
     nullptr, "DeletingSnapshotPaused", true, false},
};

struct TRANSITION {
  VM_STATE from;
  VM_EVENT event;
  VM_STATE to;
};

const TRANSITION kTransitions[] = {
    {VM_STATE::kRunning, VM_EVENT::kPause, VM_STATE::kPaused},
    {VM_STATE::kPaused, VM_EVENT::kResume, VM_STATE::kRunning},
    {VM_STATE::kRunning, VM_EVENT::kSaveState, VM_STATE::kSaving},
    {VM_STATE::kPaused, VM_EVENT::kSaveState, VM_STATE::kSaving},
    {VM_STATE::kStarting, VM_EVENT::kUp, VM_STATE::kRunning},
    {VM_STATE::kRestoring, VM_EVENT::kUp, VM_STATE::kRunning},
    {VM_STATE::kSaving, VM_EVENT::kSaveDone, VM_STATE::kSaved},
};

// The states whose pause the console refuses with a message of its own, and
// their MachineState numbers up to 6.1.
struct PAUSE_REFUSAL {
  VM_STATE state;
  int number;
  const char* name;
};

const PAUSE_REFUSAL kPauseRefusals[] = {
    {VM_STATE::kStarting, 10, "starting"},
    {VM_STATE::kStopping, 11, "stopping"},
    {VM_STATE::kSaving, 12, "saving"},
    {VM_STATE::kRestoring, 13, "restoring"},
    {VM_STATE::kGuruMeditation, 7, "guru meditation"},
    {VM_STATE::kStuck, 7, "guru meditation"},
};

}  // namespace

std::string vm_state_word(VM_STATE state) {
  for (const auto& s : kStates) {
    if (s.state == state) return s.word;
  }
  return "aborted";
}

bool parse_vm_state(const std::string& word, VM_STATE* state) {
  for (const auto& s : kStates) {
    if (word == s.word) {
      *state = s.state;
      return true;
    }
  }
  return false;
}

const char* vm_state_label(const std::string& word) {
  for (const auto& s : kStates) {
    if (word == s.word && s.label) return s.label;
  }
  return "Aborted";
}

std::string vm_state_vmm_name(const std::string& word) {
  static const char* const kNames[][2] = {
      {"poweroff", "OFF"},
      {"starting", "POWERING_ON"},
      {"running", "RUNNING"},
      {"paused", "SUSPENDED"},
      {"saving", "SAVING"},
      {"saved", "TERMINATED"},
      {"restoring", "LOADING"},
      {"stopping", "POWERING_OFF"},
      {"livesnapshotting", "RUNNING_LS"},
      {"onlinesnapshotting", "SUSPENDED"},
      {"gurumeditation", "GURU_MEDITATION"},
      {"aborted", "OFF"},
      {"aborted-saved", "OFF"},
  };
  for (const auto& n : kNames) {
    if (word == n[0]) return n[1];
  }
  return "";
}

std::string vm_state_name(const std::string& word) {
  for (const auto& s : kStates) {
    if (word == s.word) return s.name;
  }
  return word;
}

bool vm_state_has_session(const std::string& word) {
  for (const auto& s : kStates) {
    if (word == s.word) return s.session;
  }
  return false;
}

bool vm_state_freezes_guest(const std::string& word) {
  for (const auto& s : kStates) {
    if (word == s.word) return s.frozen;
  }
  return false;
}

bool vm_state_can_power_down(const std::string& word) {
  VM_STATE state = VM_STATE::kAborted;
  if (!parse_vm_state(word, &state)) return false;
  return state == VM_STATE::kRunning || state == VM_STATE::kPaused ||
         state == VM_STATE::kGuruMeditation || state == VM_STATE::kStuck;
}

bool save_pause_refusal(const std::string& word, bool from_7_0, int* number,
                        const char** name) {
  VM_STATE state = VM_STATE::kAborted;
  if (!parse_vm_state(word, &state)) return false;
  for (const auto& r : kPauseRefusals) {
    if (r.state != state) continue;
    *number = r.number + (from_7_0 ? 1 : 0);
    *name = r.name;
    return true;
  }
  return false;
}

bool next_vm_state(VM_STATE from, VM_EVENT event, VM_STATE* to) {
  for (const auto& t : kTransitions) {
    if (t.from == from && t.event == event) {
      *to = t.to;
      return true;
    }
  }
  return false;
}

}  // namespace vboxsim
