// A slot directory with the VirtualBox simulator first on PATH and a
// VirtualBox home of its own, for tests of the concrete controller.
#ifndef KELDRUN_TESTS_VM_VBOXMANAGE_SIM_VM_H_
#define KELDRUN_TESTS_VM_VBOXMANAGE_SIM_VM_H_

#include <string>

#include "tests/support/slot_dir.h"
#include "vm/vboxmanage/vbox_vm.h"

class SIM_VM_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override;
  // Kills every VM process the simulator started, then leaves the slot.
  void TearDown() override;

  // Writes the simulator's rules file (settings and fault rules).
  void write_rules(const std::string& rules);
  // Runs the simulator directly (for setting up or checking state) and
  // returns its standard output and error.
  std::string vboxmanage(const std::string& args);
  // The replay file of the slot: the commands keldrun ran, one a line.
  std::string replay() const;

  std::string vbox_home;  // VBOX_USER_HOME of this test
  std::string old_path;
};

#endif  // KELDRUN_TESTS_VM_VBOXMANAGE_SIM_VM_H_
