#include "tests/vm/vboxmanage/sim_vm.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/vboxsim_calls.h"

void SIM_VM_TEST::SetUp() {
  SLOT_DIR_TEST::SetUp();
  vbox_home = slot + "/vbox-home";
  setenv("VBOX_USER_HOME", vbox_home.c_str(), 1);
  const char* path = getenv("PATH");
  old_path = path ? path : "";
  std::string with_sim = std::string(VBOXSIM_BIN_DIR) + ":" + old_path;
  setenv("PATH", with_sim.c_str(), 1);
}

void SIM_VM_TEST::TearDown() {
  vboxmanage("vboxsim-cleanup");
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("VBOX_USER_HOME");
  SLOT_DIR_TEST::TearDown();
}

void SIM_VM_TEST::write_rules(const std::string& rules) {
  write_vboxsim_rules(vbox_home, rules);
}

std::string SIM_VM_TEST::vboxmanage(const std::string& args) {
  return run_vboxsim(VBOXSIM_BIN_DIR, args);
}

std::string SIM_VM_TEST::replay() const { return read_file("vbox_replay.txt"); }
