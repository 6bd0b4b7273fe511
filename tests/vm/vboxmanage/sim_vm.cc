/*
 * Gives each test a slot directory with its own simulator home, then undoes this in reverse order,
 * so the simulator is stopped and the old PATH put back while the slot still exists.
 */
#include "tests/vm/vboxmanage/sim_vm.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/vboxsim_calls.h"

void SIM_VM_TEST::SetUp() {
  SLOT_DIR_TEST::SetUp();
  vbox_home = slot + "/vbox-home";
  old_path = use_vboxsim(VBOXSIM_BIN_DIR, vbox_home);
}

void SIM_VM_TEST::TearDown() {
  stop_using_vboxsim(VBOXSIM_BIN_DIR, old_path);
  SLOT_DIR_TEST::TearDown();
}

void SIM_VM_TEST::write_rules(const std::string& rules) {
  write_vboxsim_rules(vbox_home, rules);
}

std::string SIM_VM_TEST::vboxmanage(const std::string& args) {
  return run_vboxsim(VBOXSIM_BIN_DIR, args);
}

std::string SIM_VM_TEST::replay() const { return read_file("vbox_replay.txt"); }
