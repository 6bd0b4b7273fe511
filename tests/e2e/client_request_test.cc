// The client's quit and abort while VirtualBox does not answer: a command
// that hangs in the monitoring loop or during the VM's build, and a
// service lost for good while the VM is powered off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/job_run.h"

namespace {

class CLIENT_REQUEST_TEST : public JOB_RUN_TEST {
 protected:
  // A guest that, once up, makes the next `command` of keldrun hang (the
  // simulator then writes "hung" in the slot), and stays.
  void guest_hangs_next(const std::string& command) {
    set_guest("printf 'hang cmd=" + command + " times=1 mark=hung\\n' >> '" +
              vbox_home + "/vboxsim-rules.txt'\nexec sleep 600\n");
  }
  std::string running_vms() { return vboxmanage("list runningvms"); }
};

struct REQUEST_ROW {
  const char* name;
  const char* request;  // the client's scenario action
  int status;           // keldrun's exit status
  bool temporary_exit;  // else the task's end
};

const REQUEST_ROW kRequests[] = {
    {"quit", "quit", 0, true},
    {"abort", "abort", 194, false},
};

// Forwards enough for a long build, one modifyvm each.
std::string many_forwards() {
  return "<enable_network/>\n"
         "<port_forward><host_port>18100</host_port><guest_port>100</"
         "guest_port><nports>40</nports></port_forward>\n";
}

}  // namespace

// The state poll hangs; the client's request is carried out within the
// command, not after 900 s, and not as a VirtualBox that was lost.
TEST_F(CLIENT_REQUEST_TEST, RequestIsCarriedOutWhileACommandHangs) {
  for (const REQUEST_ROW& row : kRequests) {
    SCOPED_TRACE(row.name);
    write_rules("");
    remove((vbox_home + "/vboxsim-fault-counts.txt").c_str());
    guest_hangs_next("showvminfo");
    scenario = std::string("when hung ") + row.request;
    RUN_RESULT r = run_keldrun(job_with(""));
    EXPECT_FALSE(r.timed_out) << log;
    EXPECT_EQ(exit_status(r), row.status) << log;
    EXPECT_EQ(r.temporary_exit.present, row.temporary_exit) << log;
    EXPECT_EQ(log.find("lost communication"), std::string::npos) << log;
    // The poll did hang: the simulator marked it.
    EXPECT_EQ(access((task + "/hung").c_str(), F_OK), 0) << log;
    EXPECT_EQ(running_vms(), "") << log;
    EXPECT_FALSE(task_processes_left()) << log;
    if (!row.temporary_exit) {
      EXPECT_TRUE(registry_is_empty()) << log;
    }
    vboxmanage("vboxsim-cleanup");
    remove((task + "/hung").c_str());
  }
}

// A request heard while the VM is built ends the build, and no half-built
// VM stays registered, whether the task comes back or not.
TEST_F(CLIENT_REQUEST_TEST, RequestDuringTheBuildLeavesNoVmRegistered) {
  for (const REQUEST_ROW& row : kRequests) {
    SCOPED_TRACE(row.name);
    write_rules("hang cmd=modifyvm arg=--natpf1 times=1 mark=hung\n");
    remove((vbox_home + "/vboxsim-fault-counts.txt").c_str());
    scenario = std::string("when hung ") + row.request;
    RUN_RESULT r = run_keldrun(job_with(many_forwards()));
    EXPECT_FALSE(r.timed_out) << log;
    EXPECT_EQ(exit_status(r), row.status) << log;
    EXPECT_EQ(r.temporary_exit.present, row.temporary_exit) << log;
    EXPECT_LT(call_index("\"startvm\""), 0);
    EXPECT_TRUE(registry_is_empty()) << log;
    EXPECT_FALSE(task_processes_left()) << log;
    remove((task + "/hung").c_str());
  }
}

// VirtualBox's service goes away for good: the power-off that follows ends
// once the VM process is gone, not after its five-minute wait.
TEST_F(CLIENT_REQUEST_TEST, PowerOffEndsWhenTheServiceIsLostAndTheVmGone) {
  set_guest("sleep 1\nprintf 'fail cmd=showvminfo code=rpc\\n' >> '" +
            vbox_home + "/vboxsim-rules.txt'\nexec sleep 600\n");
  RUN_RESULT r = run_keldrun(job_with(""));
  EXPECT_FALSE(r.timed_out) << log;
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_TRUE(r.temporary_exit.present) << log;
  EXPECT_EQ(log_count("ERROR: Keldrun lost communication with VirtualBox, "
                      "rescheduling task for a later time."),
            1)
      << log;
  EXPECT_EQ(
      log_count("VirtualBox's service is lost and the VM process has ended."),
      1)
      << log;
  EXPECT_EQ(log_count("Successfully stopped VM."), 1) << log;
  EXPECT_EQ(log.find("VM did not power off when requested."), std::string::npos)
      << log;
  write_rules("");
  EXPECT_EQ(running_vms(), "") << log;
}

// Commands of the VM's build that leave a child holding their output for a
// minute, or that stop themselves: the job runs as usual, each command done
// at its own end or continued, and nothing of them is left.
TEST_F(CLIENT_REQUEST_TEST, CommandsThatLeaveADaemonOrStopThemselvesGoOn) {
  for (const char* rules :
       {"daemon cmd=modifyvm seconds=60\n", "stop cmd=modifyvm times=3\n"}) {
    SCOPED_TRACE(rules);
    remove((vbox_home + "/vboxsim-fault-counts.txt").c_str());
    write_rules(rules);
    set_guest(
        "sleep 2\n"
        "printf '7\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
        "exec sleep 600\n");
    // The slot's log keeps the earlier rows' runs.
    const int completions = log_count("VM Completion File Detected.");
    RUN_RESULT r = run_keldrun(job_with(
        "<completion_trigger_file>completed</completion_trigger_file>\n"));
    EXPECT_FALSE(r.timed_out) << log;
    EXPECT_EQ(exit_status(r), 7) << log;
    EXPECT_GE(calls_with({"modifyvm"}), 10);
    EXPECT_EQ(log_count("VM Completion File Detected."), completions + 1)
        << log;
    write_rules("");
    EXPECT_TRUE(registry_is_empty()) << log;
    EXPECT_FALSE(task_processes_left()) << log;
  }
}
