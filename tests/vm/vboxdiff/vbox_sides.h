// Two VirtualBoxes side by side for the same command sequences: the
// simulator (at the real one's release, told the real host's facts) and a
// real VBoxManage found through KELDRUN_REAL_VBOX. Each side has its own
// slot, home and service socket; the test process switches PATH, the
// VirtualBox variables and the working directory between them.
#ifndef KELDRUN_TESTS_VM_VBOXDIFF_VBOX_SIDES_H_
#define KELDRUN_TESTS_VM_VBOXDIFF_VBOX_SIDES_H_

#include <string>
#include <vector>

// One command as keldrun's runner saw it.
struct VBOX_CALL {
  std::string command;  // "VBoxManage -q ...", as the runner got it
  int exit_status = -1;
  std::string output;  // standard output and error merged
};

struct VBOX_SIDE {
  std::string name;     // "simulator" or "real"
  std::string bin_dir;  // holds VBoxManage
  std::string root;     // this side's directory: slot/ and home/
  std::string slot;
  std::string home;
  std::string socket_id;         // VBOX_IPC_SOCKETID ("" for the simulator)
  std::vector<VBOX_CALL> calls;  // recorded while the side is in use
};

// Makes the side's slot and home under `root`, with the simulator's rules
// (release 7.0.10 and the real host's facts) for the simulator.
void make_side(VBOX_SIDE& side, const std::string& root);
// Makes `side` the current one: PATH, VBOX_USER_HOME, VBOX_IPC_SOCKETID,
// the working directory (its slot), and a runner that records every call
// of keldrun's controller into side.calls. Undone by leave_side.
void enter_side(VBOX_SIDE& side);
void leave_side();
// Runs "VBoxManage -q ARGS 2>&1" of the current side directly (through the
// shell, ARGS quoted by the caller), not recorded.
VBOX_CALL run_on_side(const VBOX_SIDE& side, const std::string& args);
// Waits until the real side's service has ended by itself (it does so a
// few seconds after its last client) and removes its socket directory.
void wait_for_service_end(const VBOX_SIDE& side);

// The text with the side's slot and home, every UUID, ISO time and
// VirtualBox revision replaced by fixed words.
std::string normalized(const VBOX_SIDE& side, const std::string& text);

// What keldrun's readers take of one call's output: the result code, the
// error lines (without the Details and Context lines, which no reader
// takes), the words the runner and readers look for, and the lines of the
// listing that the command's reader uses. One item a line, normalised.
std::string read_view(const VBOX_SIDE& side, const VBOX_CALL& call);

// The value of `key=` in a machine-readable listing, quotes kept; "" when
// missing.
std::string listing_value(const std::string& listing, const std::string& key);

#endif  // KELDRUN_TESTS_VM_VBOXDIFF_VBOX_SIDES_H_
