// keldrun as the client starts it, with the VirtualBox simulator first on
// PATH: a fresh slot under the test's directory, the simulator's home
// beside it, and helpers to read what VirtualBox was asked to do.
#ifndef KELDRUN_TESTS_E2E_SIM_CLIENT_H_
#define KELDRUN_TESTS_E2E_SIM_CLIENT_H_

#include <string>
#include <vector>

#include "tests/support/slot_dir.h"
#include "tools/clientsim/client_run.h"

// True once no live process but this one has `entry` (or, with
// `as_prefix`, an entry starting with it) in its environment; false when
// one still has after `seconds`.
bool processes_end_with(const std::string& entry, bool as_prefix, int seconds);

class SIM_CLIENT_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override;
  // Kills what the simulator still runs, then checks that nothing of the
  // run is left.
  void TearDown() override;

  // Runs keldrun with `args` under the client simulator in slot_name, with
  // `job` as vbox_job.xml ("" for none), the files named in `files`
  // (relative to the test's directory) copied in and those in `linked` put
  // there as symbolic links. `log` gets stderr.txt.
  RUN_RESULT run_keldrun(const std::string& job,
                         const std::vector<std::string>& args = {},
                         const std::vector<std::string>& files = {},
                         int32_t shm_key = 0);
  // Writes the simulator's rules file.
  void write_rules(const std::string& rules);
  // Runs the simulator's VBoxManage with `args`; its output.
  std::string vboxmanage(const std::string& args);
  // The calls of the simulator's command log, each as its quoted arguments
  // after "-q" ("\"startvm\" \"orvik_...\" ...").
  std::vector<std::string> calls();
  // The index of the first call that starts with `prefix`, or -1.
  int call_index(const std::string& prefix);
  // True when some process still has this test's VirtualBox home in its
  // environment: the program, its commands, a VM or its guest. Waits up to
  // 20 s for them to end.
  bool task_processes_left();

  std::string vbox_home;  // VBOX_USER_HOME of the run
  std::string log;        // slot/stderr.txt after the run
  std::string vm_name;    // the VM's name for the simulator's result name
  std::vector<std::string> linked;  // see run_keldrun
  // The task's slot directory for run_keldrun, under the test's directory.
  std::string slot_name = "slot";
  // Also for run_keldrun: the client's scenario, init data values
  // ("name=value") and whether it names its process instead of sending
  // heartbeats.
  std::string scenario;
  std::vector<std::string> init;
  bool give_client_pid = false;

 private:
  std::string old_path;
};

int exit_status(const RUN_RESULT& r);

#endif  // KELDRUN_TESTS_E2E_SIM_CLIENT_H_
