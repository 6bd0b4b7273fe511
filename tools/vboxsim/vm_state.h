// The machine's states and the moves between them. The registry keeps a
// state as its VMState= word; one table (vm_state.cc) says which word goes
// with which state, what VBox.log, refusals and showvminfo call it, whether
// a VM process holds the session in it, whether the guest is frozen, whether
// a power-down is accepted, whether a saved state belongs to it, and which
// request may move a machine from one state to the next.
#ifndef KELDRUN_TOOLS_VBOXSIM_VM_STATE_H_
#define KELDRUN_TOOLS_VBOXSIM_VM_STATE_H_

#include <string>
#include <vector>

namespace vboxsim {

// The table has one row per state, in this order.
enum class VM_STATE {
  kPoweredOff,
  kStarting,
  kRunning,
  kPaused,
  kSaving,
  kSaved,
  kRestoring,
  kStopping,
  kLiveSnapshotting,
  kOnlineSnapshotting,
  kGuruMeditation,
  kAborted,
  kAbortedSaved,
  // Read from a registry, never entered by the simulator itself.
  kStuck,
  kDeletingSnapshotLive,
  kDeletingSnapshotLivePaused,
};

// What asks a machine to change its state.
enum class VM_EVENT {
  kPause,      // controlvm pause
  kResume,     // controlvm resume
  kSaveState,  // controlvm savestate
  kUp,         // the start or restore delay is over
  kSaveDone,   // the saved state is written
};

// Every state, in the order of the enumeration.
std::vector<VM_STATE> all_vm_states();
// The registry's word, e.g. "poweroff", "aborted-saved".
std::string vm_state_word(VM_STATE state);
// Reads a registry word; false when it names no state.
bool parse_vm_state(const std::string& word, VM_STATE* state);
// How VBox.log announces a state, e.g. "PoweredOff". A word that names no
// state reads as "Aborted", as a machine in an unknown state is.
const char* vm_state_label(const std::string& word);
// The VMM's name of the state its "Changing the VM state" line gives, e.g.
// "SUSPENDED" for "paused"; "" for a word of no VMM state.
std::string vm_state_vmm_name(const std::string& word);
// The MachineState name a refusal prints, e.g. "PoweredOff", "Stuck" for
// guru meditation; a word that names no state is printed as it is.
std::string vm_state_name(const std::string& word);
// What showvminfo's State: line says, e.g. "powered off"; a word that
// names no state is shown as it is.
std::string vm_state_display_name(const std::string& word);
// True when a VM process holds the machine's session in that state.
bool vm_state_has_session(const std::string& word);
// True when the guest must not run in that state (paused, saving, a
// snapshot being taken, guru meditation).
bool vm_state_freezes_guest(const std::string& word);
// True when the console powers the machine down from that state: running,
// paused or stuck; anything else is an invalid machine state.
bool vm_state_can_power_down(const std::string& word);
// True when a saved state belongs to the machine in that state ("saved",
// "aborted-saved"): a start restores it, and its settings are not mutable.
bool vm_state_has_saved_state(const std::string& word);
// The MachineState number and the name savestate's one-line refusal prints
// for a machine whose pause it asks first and the console refuses:
// starting, stopping, saving, restoring and guru meditation. `from_7_0`: 7.0
// added a state before Running, so its numbers are one higher. False in
// any other state.
bool save_pause_refusal(const std::string& word, bool from_7_0, int* number,
                        const char** name);
// Where `event` takes a machine in `from`; false when the event is not
// allowed there (the machine keeps its state).
bool next_vm_state(VM_STATE from, VM_EVENT event, VM_STATE* to);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_VM_STATE_H_
