// A fresh slot and VirtualBox home per test, with the simulator first in
// PATH and short timings; the teardown kills every VM process left.
#ifndef KELDRUN_TOOLS_VBOXSIM_TESTS_SIM_FIXTURE_H_
#define KELDRUN_TOOLS_VBOXSIM_TESTS_SIM_FIXTURE_H_

#include <string>

#include "tests/support/slot_dir.h"

namespace vboxsim {

struct RUN_RESULT {
  int status = -1;     // exit status of VBoxManage
  std::string output;  // standard output and error, merged
};

class SIM_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs "VBoxManage -q <args> 2>&1" through /bin/sh, as keldrun does.
  RUN_RESULT vbm(const std::string& args);
  // Writes the rules file in the home directory.
  void rules(const std::string& text);
  // createvm --register in the slot, with an IDE controller; a script
  // image (`guest` non-empty) is attached as the first disk.
  void make_vm(const std::string& name, const std::string& guest = "");
  // The VMState= value, "" when unreadable.
  std::string state(const std::string& vm);
  // Polls until the state is `want` or `seconds` pass; returns the last.
  std::string wait_state(const std::string& vm, const std::string& want,
                         double seconds = 3);
  std::string vm_log(const std::string& vm);  // Logs/VBox.log
  std::string command_log();                  // vboxsim-commands.log

  std::string home;  // VBOX_USER_HOME of this test
};

// The value of `key="..."` in a machine-readable listing.
std::string mr_value(const std::string& listing, const std::string& key);
// A sample from tools/vboxsim/tests/samples (verbatim excerpts of real
// VirtualBox output).
std::string sample(const std::string& file);
// Replaces UUIDs by "<uuid>" and "at line N" by "at line <n>".
std::string normalize(const std::string& text);
// Shell-quotes a value the way keldrun splices it: in double quotes, with
// backslashes before ", \, $ and `.
std::string dq(const std::string& value);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_TESTS_SIM_FIXTURE_H_
