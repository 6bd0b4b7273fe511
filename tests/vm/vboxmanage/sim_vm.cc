#include "tests/vm/vboxmanage/sim_vm.h"

#include <cstdio>
#include <cstdlib>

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
  std::string cmd = "mkdir -p '" + vbox_home + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  write_file(vbox_home + "/vboxsim-rules.txt", rules);
}

std::string SIM_VM_TEST::vboxmanage(const std::string& args) {
  std::string cmd =
      std::string(VBOXSIM_BIN_DIR) + "/VBoxManage -q " + args + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string SIM_VM_TEST::replay() const { return read_file("vbox_replay.txt"); }
