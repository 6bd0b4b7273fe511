#include "tests/support/vboxsim_calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/slot_dir.h"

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
