#include "tools/vboxsim/vm_state.h"

#include <cstddef>
#include <iterator>

namespace vboxsim {

namespace {

// What a state is, as the flags of its row.
enum STATE_FLAG : unsigned {
  kSession = 1,     // a VM process holds the session
  kFrozen = 2,      // the guest does not run
  kPowersDown = 4,  // the console accepts a power-down
  kSavedState = 8,  // a saved state belongs to the machine
};

// One allowed move: `event` takes the machine to `to`.
struct MOVE {
  VM_EVENT event;
  VM_STATE to;
  bool allowed;  // false in a row's unused slots
};

constexpr MOVE on(VM_EVENT event, VM_STATE to) { return {event, to, true}; }

struct STATE_NAMES {
  const char* word;     // VMState=
  const char* label;    // VBox.log; nullptr: never logged, reads as aborted
  const char* vmm;      // the VMM's state in VBox.log; "" for none
  const char* name;     // the MachineState name error messages print
  const char* display;  // showvminfo's State: line
};

// savestate asks for a pause first, which the console refuses in some
// states with a message of its own.
struct PAUSE_REFUSAL {
  int number;        // MachineState number up to 6.1; 7.0 adds one
  const char* name;  // nullptr: no such refusal
};

struct STATE_ROW {
  VM_STATE state;
  STATE_NAMES names;
  unsigned flags;  // STATE_FLAG bits
  PAUSE_REFUSAL refusal;
  MOVE moves[2];  // the events allowed here
};

// One row per state, in the order of the enumeration: the state, its names
// (VMState=, VBox.log, VMM, MachineState, showvminfo), its flags, its pause
// refusal and its allowed moves.
constexpr STATE_ROW kStates[] = {
    {VM_STATE::kPoweredOff,
     {"poweroff", "PoweredOff", "OFF", "PoweredOff", "powered off"},
     0,
     {},
     {}},
    {VM_STATE::kStarting,
     {"starting", "Starting", "POWERING_ON", "Starting", "starting"},
     kSession,
     {10, "starting"},
     {on(VM_EVENT::kUp, VM_STATE::kRunning)}},
    {VM_STATE::kRunning,
     {"running", "Running", "RUNNING", "Running", "running"},
     kSession | kPowersDown,
     {},
     {on(VM_EVENT::kPause, VM_STATE::kPaused),
      on(VM_EVENT::kSaveState, VM_STATE::kSaving)}},
    {VM_STATE::kPaused,
     {"paused", "Paused", "SUSPENDED", "Paused", "paused"},
     kSession | kFrozen | kPowersDown,
     {},
     {on(VM_EVENT::kResume, VM_STATE::kRunning),
      on(VM_EVENT::kSaveState, VM_STATE::kSaving)}},
    {VM_STATE::kSaving,
     {"saving", "Saving", "SAVING", "Saving", "saving"},
     kSession | kFrozen,
     {12, "saving"},
     {on(VM_EVENT::kSaveDone, VM_STATE::kSaved)}},
    {VM_STATE::kSaved,
     {"saved", "Saved", "TERMINATED", "Saved", "saved"},
     kSavedState,
     {},
     {}},
    {VM_STATE::kRestoring,
     {"restoring", "Restoring", "LOADING", "Restoring", "restoring"},
     kSession,
     {13, "restoring"},
     {on(VM_EVENT::kUp, VM_STATE::kRunning)}},
    {VM_STATE::kStopping,
     {"stopping", "Stopping", "POWERING_OFF", "Stopping", "stopping"},
     kSession,
     {11, "stopping"},
     {}},
    {VM_STATE::kLiveSnapshotting,
     {"livesnapshotting", "LiveSnapshotting", "RUNNING_LS", "LiveSnapshotting",
      "live snapshotting"},
     kSession | kFrozen,
     {},
     {}},
    {VM_STATE::kOnlineSnapshotting,
     {"onlinesnapshotting", "OnlineSnapshotting", "SUSPENDED",
      "OnlineSnapshotting", "online snapshotting"},
     kSession | kFrozen,
     {},
     {}},
    {VM_STATE::kGuruMeditation,
     {"gurumeditation", "GuruMeditation", "GURU_MEDITATION", "Stuck",
      "guru meditation"},
     kSession | kFrozen | kPowersDown,
     {7, "guru meditation"},
     {}},
    {VM_STATE::kAborted,
     {"aborted", "Aborted", "OFF", "Aborted", "aborted"},
     0,
     {},
     {}},
    {VM_STATE::kAbortedSaved,
     {"aborted-saved", "Aborted", "OFF", "AbortedSaved", "aborted-saved"},
     kSavedState,
     {},
     {}},
    {VM_STATE::kStuck,
     {"stuck", nullptr, "", "Stuck", "stuck"},
     kSession | kPowersDown,
     {7, "guru meditation"},
     {}},
    {VM_STATE::kDeletingSnapshotLive,
     {"deletingsnapshotlive", nullptr, "", "DeletingSnapshotOnline",
      "deletingsnapshotlive"},
     kSession,
     {},
     {}},
    {VM_STATE::kDeletingSnapshotLivePaused,
     {"deletingsnapshotlivepaused", nullptr, "", "DeletingSnapshotPaused",
      "deletingsnapshotlivepaused"},
     kSession,
     {},
     {}},
};

constexpr bool rows_follow_the_enumeration() {
  for (size_t i = 0; i < std::size(kStates); ++i) {
    if (kStates[i].state != static_cast<VM_STATE>(i)) return false;
  }
  return true;
}
static_assert(rows_follow_the_enumeration(), "one row per state, in order");

const STATE_ROW* row_of(const std::string& word) {
  for (const STATE_ROW& row : kStates) {
    if (word == row.names.word) return &row;
  }
  return nullptr;
}

const STATE_ROW* row_of(VM_STATE state) {
  size_t at = static_cast<size_t>(state);
  return at < std::size(kStates) ? &kStates[at] : nullptr;
}

bool has_flag(const std::string& word, unsigned flag) {
  const STATE_ROW* row = row_of(word);
  return row && (row->flags & flag);
}

}  // namespace

std::vector<VM_STATE> all_vm_states() {
  std::vector<VM_STATE> states;
  for (const STATE_ROW& row : kStates) states.push_back(row.state);
  return states;
}

std::string vm_state_word(VM_STATE state) {
  const STATE_ROW* row = row_of(state);
  return row ? row->names.word : "aborted";
}

bool parse_vm_state(const std::string& word, VM_STATE* state) {
  const STATE_ROW* row = row_of(word);
  if (row) *state = row->state;
  return row != nullptr;
}

const char* vm_state_label(const std::string& word) {
  const STATE_ROW* row = row_of(word);
  return row && row->names.label ? row->names.label : "Aborted";
}

std::string vm_state_vmm_name(const std::string& word) {
  const STATE_ROW* row = row_of(word);
  return row ? row->names.vmm : "";
}

std::string vm_state_name(const std::string& word) {
  const STATE_ROW* row = row_of(word);
  return row ? row->names.name : word;
}

std::string vm_state_display_name(const std::string& word) {
  const STATE_ROW* row = row_of(word);
  return row ? row->names.display : word;
}

bool vm_state_has_session(const std::string& word) {
  return has_flag(word, kSession);
}

bool vm_state_freezes_guest(const std::string& word) {
  return has_flag(word, kFrozen);
}

bool vm_state_can_power_down(const std::string& word) {
  return has_flag(word, kPowersDown);
}

bool vm_state_has_saved_state(const std::string& word) {
  return has_flag(word, kSavedState);
}

bool save_pause_refusal(const std::string& word, bool from_7_0, int* number,
                        const char** name) {
  const STATE_ROW* row = row_of(word);
  if (!row || !row->refusal.name) return false;
  *number = row->refusal.number + (from_7_0 ? 1 : 0);
  *name = row->refusal.name;
  return true;
}

bool next_vm_state(VM_STATE from, VM_EVENT event, VM_STATE* to) {
  const STATE_ROW* row = row_of(from);
  if (!row) return false;
  for (const MOVE& move : row->moves) {
    if (move.allowed && move.event == event) {
      *to = move.to;
      return true;
    }
  }
  return false;
}

}  // namespace vboxsim
