/*
 * Puts a simulated VBoxManage in front of PATH through the environment, which child processes
 * inherit, and runs it through the shell; the PATH that use_vboxsim returns has to be kept for
 * stop_using_vboxsim to restore.
 */
#include "tests/support/vboxsim_calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/slot_dir.h"

std::string use_vboxsim(const std::string& bin_dir,
                        const std::string& vbox_home) {
  const char* path = getenv("PATH");
  std::string old_path = path ? path : "";
  setenv("VBOX_USER_HOME", vbox_home.c_str(), 1);
  setenv("PATH", (bin_dir + ":" + old_path).c_str(), 1);
  return old_path;
}

void stop_using_vboxsim(const std::string& bin_dir,
                        const std::string& old_path) {
  // Cleanup runs while VBOX_USER_HOME is still set, since the simulator inherits it from this
  // process; unsetting it first would run the cleanup without that home.
  run_vboxsim(bin_dir, "vboxsim-cleanup");
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("VBOX_USER_HOME");
}

void write_vboxsim_rules(const std::string& vbox_home,
                         const std::string& rules) {
  std::string cmd = "mkdir -p '" + vbox_home + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  write_file(vbox_home + "/vboxsim-rules.txt", rules);
}

std::string run_vboxsim(const std::string& bin_dir, const std::string& args) {
  std::string cmd = bin_dir + "/VBoxManage -q " + args + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
