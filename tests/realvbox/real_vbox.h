// Tests against a real VirtualBox: the directory named by KELDRUN_REAL_VBOX
// holds its VBoxManage, which goes first on PATH. Each test has a
// VirtualBox home and IPC socket id of its own, so it gets a VirtualBox
// service of its own, and waits at the end until that service has gone
// (it ends by itself a few seconds after its last client). Skipped, with a
// message naming the variable, when it is not set.
#ifndef KELDRUN_TESTS_REALVBOX_REAL_VBOX_H_
#define KELDRUN_TESTS_REALVBOX_REAL_VBOX_H_

#include <string>
#include <vector>

#include "tests/e2e/sim_client.h"

class REAL_VBOX_TEST : public SIM_CLIENT_TEST {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Moves to a VirtualBox service of its own, with home <slot>/`name`: one
  // service meets a path under several UUIDs when a slot's disk is made
  // again, and may then keep media it answers it has closed.
  void use_service(const std::string& name);

  // Waits until the service of this test's socket id has ended, then goes
  // on with a new one over the same home: VirtualBox as after a restart.
  void restart_service();

  // Runs the real VBoxManage with `args` (quoted as for a shell); its
  // standard output and error.
  std::string real(const std::string& args);
  // A fresh empty VDI image of 2 MB at `path` (relative to the test's
  // directory), left unknown to VirtualBox.
  void make_vdi(const std::string& path);
  // True when VirtualBox knows no VM and no medium; says what it knows
  // otherwise.
  bool nothing_registered();
  // The value of `key` in showvminfo --machinereadable of `vm`, quotes
  // removed; "" when absent.
  std::string vm_setting(const std::string& vm, const std::string& key);

  std::string vbox_dir;   // KELDRUN_REAL_VBOX
  std::string socket_id;  // VBOX_IPC_SOCKETID of this test; services add
                          // "-<name>" to it
};

#endif  // KELDRUN_TESTS_REALVBOX_REAL_VBOX_H_
