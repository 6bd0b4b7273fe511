// A slot directory with a fake VBoxManage first on PATH: each test writes
// the shell script body it needs.
#ifndef KELDRUN_TESTS_VM_FAKE_VBOXMANAGE_H_
#define KELDRUN_TESTS_VM_FAKE_VBOXMANAGE_H_

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/slot_dir.h"

class FAKE_VBOXMANAGE_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    ASSERT_EQ(mkdir("bin", 0755), 0);
    const char* path = getenv("PATH");
    saved_path = path ? path : "";
    setenv("PATH", (slot + "/bin:" + saved_path).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    SLOT_DIR_TEST::TearDown();
  }

  // PATH holds the slot's bin alone, so that a VBoxManage of the host (a
  // real one, or another fake) cannot answer in its place.
  void only_slot_bin_on_path() { setenv("PATH", (slot + "/bin").c_str(), 1); }

  // bin/VBoxManage running `body` under /bin/sh in the slot directory.
  void fake_vboxmanage(const std::string& body) {
    write_file("bin/VBoxManage", "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(chmod("bin/VBoxManage", 0755), 0);
  }

  // A fake that prints reply.<n> on its n-th run (reply when there is no
  // such file) and counts its runs as lines of "attempts".
  void fake_with_replies() {
    fake_vboxmanage(
        "echo run >> attempts\n"
        "n=$(wc -l < attempts)\n"
        "if [ -f reply.$n ]; then cat reply.$n; else cat reply; fi");
  }

  std::string saved_path;
};

#endif  // KELDRUN_TESTS_VM_FAKE_VBOXMANAGE_H_
