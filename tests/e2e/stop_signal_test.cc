// Signals sent to keldrun while it runs a job, as a person or the system
// sends them: the real keldrun under the client simulator, the VirtualBox
// simulator on PATH.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <ostream>
#include <string>

#include "tests/e2e/job_run.h"

namespace {

// The guest says it runs, then runs until it is stopped.
constexpr char kRunningGuest[] =
    ": > $shared/ready\n"
    "exec sleep 600\n";

struct STOP_ROW {
  const char* name;  // as the scenario and the log name it
};

void PrintTo(const STOP_ROW& row, std::ostream* os) { *os << row.name; }

class STOPPED_BY_SIGNAL_TEST : public JOB_RUN_TEST,
                               public ::testing::WithParamInterface<STOP_ROW> {
 protected:
  void SetUp() override {
    JOB_RUN_TEST::SetUp();
    set_guest(kRunningGuest);
  }
  // The VM's state as VirtualBox keeps it.
  std::string vm_state() {
    const std::string info =
        vboxmanage("showvminfo " + vm_name + " --machinereadable");
    size_t at = info.find("VMState=\"");
    if (at == std::string::npos) return "";
    at += 9;
    return info.substr(at, info.find('"', at) - at);
  }
};

class USER_SIGNAL_TEST : public STOPPED_BY_SIGNAL_TEST {};

}  // namespace

// They killed keldrun at once and left the VM running unsupervised: now
// they end it as the client's quit does.
TEST_P(STOPPED_BY_SIGNAL_TEST, EndsTheJobAsTheClientsQuitDoes) {
  const std::string name = GetParam().name;
  scenario = "when shared/ready signal " + name;
  RUN_RESULT r = run_keldrun(job_with(""));
  ASSERT_TRUE(WIFEXITED(r.wait_status)) << log;
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.temporary_exit.text, "86400\n");
  EXPECT_FALSE(r.finish_called.present);
  EXPECT_EQ(calls_with({"controlvm", "poweroff"}), 1) << log;
  EXPECT_EQ(vm_state(), "poweroff");
  EXPECT_NE(log.find("): Received SIG" + name +
                     ": stopping as for the client's quit\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, STOPPED_BY_SIGNAL_TEST,
                         ::testing::Values(STOP_ROW{"TERM"}, STOP_ROW{"INT"},
                                           STOP_ROW{"HUP"}));

// A second SIGTERM while the VM's state is being saved changes nothing.
TEST_F(STOPPED_BY_SIGNAL_TEST, SecondSignalDuringTheSaveLeavesTheVmSaved) {
  write_rules("set save_delay 3\n");
  // The state file is written between the snapshot and the save.
  scenario =
      "when shared/ready signal TERM; when vbox_checkpoint.xml signal TERM";
  RUN_RESULT r = run_keldrun(job_with("<enable_vm_savestate_usage/>\n"));
  ASSERT_TRUE(WIFEXITED(r.wait_status)) << log;
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.temporary_exit.text, "86400\n");
  EXPECT_EQ(calls_with({"snapshot", "take"}), 1) << log;
  EXPECT_EQ(calls_with({"controlvm", "savestate"}), 1) << log;
  EXPECT_EQ(calls_with({"controlvm", "poweroff"}), 0) << log;
  EXPECT_EQ(vm_state(), "saved");
}

// Before the monitoring loop the quit waits for the bring-up to hear it:
// no VM is started, and the task is run again later.
TEST_F(STOPPED_BY_SIGNAL_TEST, SignalWhileTheVmIsBuiltEndsBeforeItsStart) {
  write_rules("delay cmd=modifyvm seconds=0.2\n");
  // createvm writes the settings file; the modifyvm calls follow.
  scenario = "when " + vm_name + "/" + vm_name + ".vbox signal TERM";
  RUN_RESULT r = run_keldrun(job_with(""));
  ASSERT_TRUE(WIFEXITED(r.wait_status)) << log;
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.temporary_exit.text.rfind("86400\n", 0), 0u)
      << r.temporary_exit.text;
  EXPECT_LT(call_index("\"startvm\""), 0) << log;
  EXPECT_EQ(vboxmanage("list runningvms"), "");
  EXPECT_NE(log.find("): Received SIGTERM: stopping as for the client's "
                     "quit\n"),
            std::string::npos)
      << log;
}

// SIGUSR1 and SIGUSR2 ended keldrun at once: now the job goes on, and the
// client's quit that follows them is carried out.
TEST_F(USER_SIGNAL_TEST, AreIgnoredAndTheJobGoesOn) {
  // A signal is handled before keldrun next runs, so before the quit that
  // the scenario posts after it.
  scenario =
      "when shared/ready signal USR1; when shared/ready signal USR2;"
      " when shared/ready quit";
  RUN_RESULT r = run_keldrun(job_with(""));
  ASSERT_TRUE(WIFEXITED(r.wait_status)) << log;
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.temporary_exit.text, "86400\n");
  EXPECT_EQ(calls_with({"controlvm", "poweroff"}), 1) << log;
  EXPECT_EQ(log.find("Received SIG"), std::string::npos) << log;
}
