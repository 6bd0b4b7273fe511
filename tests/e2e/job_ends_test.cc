// The ends of a job that real time reaches within seconds: the real
// keldrun under the client simulator, the VirtualBox simulator on PATH.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/job_run.h"
#include "tests/support/state_file.h"
#include "util/files.h"

namespace {

constexpr char kCompletion[] =
    "<completion_trigger_file>completed</completion_trigger_file>\n";
constexpr char kEarly[] =
    "aborted, guest heartbeat missing, or the VM stopped early";

class JOB_ENDS_TEST : public JOB_RUN_TEST {};

TEST_F(JOB_ENDS_TEST, CompletionTriggerEndsWithItsStatusMessageAndNotice) {
  set_guest(
      "sleep 2\n"
      "printf '0\\n1\\nAll done.\\n' > $shared/.c && mv $shared/.c "
      "$shared/completed\n"
      "exec sleep 600\n");
  RUN_RESULT r = run_keldrun(job_with(kCompletion));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\nAll done.\n\nnotice\n");
  EXPECT_EQ(log_count("VM Completion File Detected."), 1) << log;
  EXPECT_NE(log.find("VM Completion Message: All done.\n."), std::string::npos);
  EXPECT_TRUE(registry_is_empty()) << log;
}

// Paths past 256 bytes reach VirtualBox whole, the media deleted at the end
// included; the project directory beside the slot is as long.
TEST_F(JOB_ENDS_TEST, SlotWithALongPathRunsAndCleansUpWhole) {
  const std::string part(100, 'd');
  slot_name = part + "/" + part + "/" + part + "/slot";
  task = slot + "/" + slot_name;
  ASSERT_GT(task.size(), 256u);
  const std::string project =
      slot + "/" + part + "/" + part + "/" + part + "/project";
  ASSERT_GT(project.size(), 256u);
  RUN_RESULT r =
      run_keldrun(job_with("<job_duration>2</job_duration>\n"
                           "<enable_scratch_directory/>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(calls_with({"createvm", "--basefolder", task}), 1) << log;
  EXPECT_EQ(calls_with({"--medium", task + "/vm_image.vdi"}), 1) << log;
  EXPECT_EQ(calls_with({"closemedium", task + "/vm_image.vdi", "--delete"}), 1)
      << log;
  EXPECT_EQ(calls_with({"--hostpath", task + "/shared"}), 1) << log;
  EXPECT_EQ(calls_with({"--hostpath", project + "/scratch"}), 1) << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

TEST_F(JOB_ENDS_TEST, FixedDurationEndsWithZeroAndTheOutputFile) {
  RUN_RESULT r =
      run_keldrun(job_with("<job_duration>3</job_duration>\n"
                           "<enable_tolv_dataformat/>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n");
  EXPECT_EQ(read_file(task + "/output"), "Work Unit completed!\n");
  EXPECT_GT(r.recorder.fraction_done, 0.3);
  EXPECT_TRUE(registry_is_empty()) << log;
}

TEST_F(JOB_ENDS_TEST, SuspendPausesOnceStopsTheClockAndFollowsTheNetwork) {
  scenario =
      "3 suspend; 4 suspend_network on; 6 suspend_network off;"
      " 8 resume";
  RUN_RESULT r =
      run_keldrun(job_with("<job_duration>4</job_duration>\n"
                           "<enable_network/>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(calls_with({"controlvm", "pause"}), 1);
  EXPECT_EQ(calls_with({"controlvm", "resume"}), 1);
  EXPECT_EQ(calls_with({"controlvm", "setlinkstate1", "off"}), 1);
  // Four seconds of job time, at most three of them before the suspension,
  // and five suspended ones that do not count.
  EXPECT_GE(r.ended_at, 8.5);
  EXPECT_TRUE(registry_is_empty()) << log;
}

// A job whose VM run ends on its own or on the client's abort, with the
// exit status (and the finish marker) of that end.
struct VM_END {
  const char* name;
  const char* guest;     // the guest script's body; null: the idle guest
  const char* rules;     // the simulator's
  const char* scenario;  // the client's
  const char* job;       // extra job elements
  int status;
  const char* line;     // logged once; null: none checked
  const char* meaning;  // of the status, in the end line
};

void PrintTo(const VM_END& row, std::ostream* os) { *os << row.name; }

class VM_END_TEST : public JOB_RUN_TEST,
                    public ::testing::WithParamInterface<VM_END> {};

TEST_P(VM_END_TEST, EndsWithItsStatus) {
  const VM_END& row = GetParam();
  if (row.guest) set_guest(row.guest);
  if (*row.rules) write_rules(row.rules);
  scenario = row.scenario;
  RUN_RESULT r = run_keldrun(job_with(row.job));
  EXPECT_EQ(exit_status(r), row.status) << log;
  EXPECT_EQ(r.finish_called.text, std::to_string(row.status) + "\n");
  if (row.line) {
    EXPECT_EQ(log_count(row.line), 1) << log;
  }
  // Every end names its status on one line of a fixed form.
  const std::string end = "Job end: status " + std::to_string(row.status) +
                          " (" + row.meaning + ")";
  EXPECT_NE(log.find("): " + end), std::string::npos) << log;
  EXPECT_EQ(log.find("Job end: "), log.rfind("Job end: ")) << log;
  EXPECT_TRUE(registry_is_empty()) << log;
  EXPECT_FALSE(task_processes_left()) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VM_END_TEST,
    ::testing::Values(
        VM_END{"Abort", nullptr, "", "2 abort", "", 194, nullptr, kEarly},
        VM_END{"VmThatStopsBeforeItsDuration", "sleep 2\nexit 3\n", "", "",
               "<job_duration>100</job_duration>\n", 194,
               "VM Premature Shutdown Detected.", kEarly},
        VM_END{"CrashedVm", nullptr, "vm crash_after=2\n", "", "", 194,
               "VM Premature Shutdown Detected.", kEarly},
        // Its process keeps the session until it is powered off.
        VM_END{"GuruMeditation", nullptr,
               "vm crash_after=2 kind=gurumeditation\n", "", "", 194,
               "VM Premature Shutdown Detected.", kEarly},
        VM_END{"VmThatStopsWithoutADuration", "sleep 2\nexit 0\n", "", "", "",
               0, "Virtual machine exited.", "the VM powered itself off"},
        // Its work is not done without the file it names.
        VM_END{"GuestThatStopsWithoutItsCompletionFile", "sleep 2\nexit 0\n",
               "", "", kCompletion, 194, "VM Premature Shutdown Detected.",
               kEarly},
        VM_END{"GuestOutOfMemory", nullptr, "vm oom_after=2\n", "", "", 205,
               "ERROR: VM reports there is not enough memory to finish the "
               "task.",
               "the guest ran out of memory"}),
    [](const ::testing::TestParamInfo<VM_END>& param) {
      return std::string(param.param.name);
    });

// One odd state answer while the VM runs ends nothing: a word keldrun does
// not know stands for no change, and a VM reported off whose process still
// runs is asked again. The job ends when its guest says so.
TEST_F(JOB_ENDS_TEST, OneOddStateAnswerEndsNothing) {
  const struct {
    const char* word;
    const char* logged;  // a line of the pass that saw it
  } rows[] = {
      {"unknown",
       "VM state 'unknown' is unknown; the last known state stands until the "
       "next poll."},
      {"Running",
       "VM state 'Running' is unknown; the last known state stands until the "
       "next poll."},
      {"settingup",
       "VM is no longer is a running state. It is in 'settingup'."},
      {"poweroff", "VM is no longer is a running state. It is in 'poweroff'."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    slot_name = std::string("slot-") + row.word;
    task = slot + "/" + slot_name;
    const std::string odd = task + "/shared/odd";
    write_rules(std::string("vm odd_state=") + row.word + " when=" + odd +
                " times=1\n");
    unlink((vbox_home + "/vboxsim-fault-counts.txt").c_str());
    // The completion file only after keldrun got the odd answer.
    set_guest("sleep 1\ntouch $shared/odd\nwhile ! grep -qs odd_state " +
              vbox_home +
              "/vboxsim-fault-counts.txt; do sleep 0.1; done\n"
              "sleep 3\nprintf '5\\n' > $shared/completed\n"
              "exec sleep 600\n");
    RUN_RESULT r = run_keldrun(job_with(kCompletion));
    EXPECT_EQ(exit_status(r), 5) << log;
    EXPECT_EQ(r.finish_called.text, "5\n");
    EXPECT_EQ(log_count(row.logged), 1) << log;
    EXPECT_EQ(log_count("VM Completion File Detected."), 1) << log;
    EXPECT_TRUE(registry_is_empty()) << log;
  }
}

// On a full disk (the guest puts /dev/full behind the temporary files) a
// checkpoint whose state file cannot be written is none: the job takes the
// checkpoint failure's temporary exit, the last state file stands whole,
// and a marker that cannot be written is absent, not cut.
TEST_F(JOB_ENDS_TEST, StateFileThatCannotBeWrittenIsNoCheckpoint) {
  const struct {
    const char* name;
    const char* full;    // the guest's "ln -s /dev/full" targets
    const char* marker;  // orvik_temporary_exit; null: absent
  } rows[] = {
      {"state file", "vbox_checkpoint.xml.tmp",
       "86400\nVM job unmanageable, restarting later.\n"},
      {"state file and marker",
       "vbox_checkpoint.xml.tmp orvik_temporary_exit.tmp", nullptr},
  };
  init = {"checkpoint_period=1"};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    slot_name = "slot" + std::to_string(++n);
    task = slot + "/" + slot_name;
    set_guest(std::string("sleep 2\nfor f in ") + row.full +
              "; do ln -s /dev/full $shared/../$f; done\nexec sleep 600\n");
    RUN_RESULT r = run_keldrun(job_with(
        "<job_duration>8</job_duration>\n<disable_automatic_checkpoints/>\n"));
    EXPECT_EQ(exit_status(r), 0) << log;
    EXPECT_FALSE(r.finish_called.present) << log;
    EXPECT_EQ(r.temporary_exit.present, row.marker != nullptr) << log;
    if (row.marker) {
      EXPECT_EQ(r.temporary_exit.text, row.marker) << log;
    }
    EXPECT_EQ(log_count("ERROR: Checkpoint maintenance failed, rescheduling "
                        "task for a later time. (-103)"),
              1)
        << log;
    EXPECT_NE(log.find("ERROR: Cannot write the state file "
                       "vbox_checkpoint.xml: "),
              std::string::npos);
    const std::string state = read_file(task + "/vbox_checkpoint.xml");
    EXPECT_GE(saved_elapsed(), 0) << state;
    EXPECT_EQ(state,
              state_file_text(read_state(task + "/vbox_checkpoint.xml")));
    EXPECT_EQ(vboxmanage("list runningvms"), "");
    vboxmanage("unregistervm \"" + vm_name + "\" --delete");
  }
}

// The client's last report carries the CPU time and progress of the end,
// as the end line does, and a state file with a checkpoint keeps the same
// CPU time: a guest that keeps a processor busy and ends before the tenth
// pass, when the CPU time is read otherwise.
TEST_F(JOB_ENDS_TEST, LastReportCarriesTheCpuTimeAndProgressOfTheEnd) {
  const struct {
    const char* name;
    const char* scenario;
    const char* job;
    bool state_file_keeps_it;
  } rows[] = {
      {"completion file", "", kCompletion, false},
      // Checkpoints without snapshots, each writing the state file.
      // Its job names no completion file: the guest's is the quit's cue.
      {"quit", "when shared/completed quit",
       "<disable_automatic_checkpoints/>\n", true},
  };
  init = {"checkpoint_period=1"};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    slot_name = "slot" + std::to_string(++n);
    task = slot + "/" + slot_name;
    scenario = row.scenario;
    set_guest(
        "(while :; do :; done) &\n"
        "sleep 4\n"
        "printf '0\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
        "exec sleep 600\n");
    RUN_RESULT r = run_keldrun(
        job_with(std::string(row.job) + "<job_duration>100</job_duration>\n"));
    EXPECT_EQ(exit_status(r), 0) << log;
    const size_t at = log.find("; elapsed time ");
    ASSERT_NE(at, std::string::npos) << log;
    double elapsed = -1, cpu = -1;
    ASSERT_EQ(sscanf(log.c_str() + at, "; elapsed time %lf s; CPU time %lf s",
                     &elapsed, &cpu),
              2)
        << log;
    EXPECT_GT(r.recorder.cpu_time, 0.1) << log;
    EXPECT_NEAR(r.recorder.cpu_time, cpu, 0.051) << log;
    EXPECT_NEAR(r.recorder.fraction_done, elapsed / 100, 0.0051) << log;
    if (row.state_file_keeps_it) {
      int result = 0;
      const VBOX_CHECKPOINT state =
          read_state(task + "/vbox_checkpoint.xml", &result);
      ASSERT_EQ(result, 0) << read_file(task + "/vbox_checkpoint.xml");
      EXPECT_NEAR(state.cpu_time, r.recorder.cpu_time, 1e-4)
          << read_file(task + "/vbox_checkpoint.xml");
      vboxmanage("unregistervm \"" + vm_name + "\" --delete");
    }
  }
}

TEST_F(JOB_ENDS_TEST, MissingDiskImageIsNamedBeforeAnyVmIsMade) {
  linked = {};
  ASSERT_EQ(unlink("vm_image.vdi"), 0);
  RUN_RESULT r = run_keldrun(job_with(kCompletion));
  EXPECT_EQ(r.finish_called.text, "-108\n") << log;
  EXPECT_EQ(log_count("ERROR: Missing disk image 'vm_image.vdi' in the slot "
                      "directory."),
            1)
      << log;
  EXPECT_EQ(log_count("Job end: status -108 (error: fopen() failed); "
                      "elapsed time 0.0 s; CPU time 0.0 s"),
            1)
      << log;
  EXPECT_EQ(calls_with({"createvm"}), 0);
  EXPECT_EQ(calls_with({"storageattach"}), 0);
  EXPECT_TRUE(registry_is_empty()) << log;
}

// What is wrong in the slot when the task starts again.
struct LATER_FAULT {
  const char* name;
  bool image_gone;     // the disk image the slot links to is removed
  const char* job;     // the job file then, null for the same
  const char* finish;  // orvik_finish_called
  const char* line;    // logged
};

void PrintTo(const LATER_FAULT& row, std::ostream* os) { *os << row.name; }

class LATER_FAULT_TEST : public JOB_RUN_TEST,
                         public ::testing::WithParamInterface<LATER_FAULT> {};

}  // namespace

// An earlier run of the slot left its VM registered (a temporary exit); the
// final end of the next run removes that VM, since the client deletes the
// slot after it.
TEST_P(LATER_FAULT_TEST, FinalEndLeavesNoVmOfAnEarlierRunBehind) {
  const LATER_FAULT& row = GetParam();
  write_rules("fail cmd=startvm code=lock\n");
  RUN_RESULT first = run_keldrun(job_with(kCompletion));
  ASSERT_EQ(first.temporary_exit.text,
            "86400\nVM environment needed to be cleaned up.\n")
      << log;
  ASSERT_NE(vboxmanage("list vms").find(vm_name), std::string::npos);

  write_rules("");
  linked = {};
  if (row.image_gone) {
    ASSERT_EQ(unlink("vm_image.vdi"), 0);  // the slot's link dangles
  }
  RUN_RESULT r = run_keldrun(row.job ? row.job : job_with(kCompletion));
  EXPECT_EQ(r.finish_called.text, row.finish) << log;
  EXPECT_EQ(log_count(row.line), 1) << log;
  EXPECT_EQ(calls_with({"unregistervm", "--delete"}), 1) << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LATER_FAULT_TEST,
    ::testing::Values(
        LATER_FAULT{"MissingDiskImage", true, nullptr, "-108\n",
                    "ERROR: Missing disk image 'vm_image.vdi' in the slot "
                    "directory."},
        LATER_FAULT{"JobFileCutShort", false,
                    "<vbox_job><os_name>Linux26_64</os_name>", "-112\n",
                    "ERROR: Cannot parse job file: -112"}),
    [](const ::testing::TestParamInfo<LATER_FAULT>& param) {
      return std::string(param.param.name);
    });

namespace {

TEST_F(JOB_ENDS_TEST, NetworkSuspensionUnplugsTheRunningVm) {
  set_guest(
      "sleep 9\n"
      "printf '0\\n' > $shared/completed\n"
      "exec sleep 600\n");
  scenario = "3 suspend_network on; 6 suspend_network off";
  RUN_RESULT r =
      run_keldrun(job_with(std::string(kCompletion) + "<enable_network/>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(calls_with({"controlvm", "setlinkstate1", "off"}), 1);
  EXPECT_EQ(calls_with({"controlvm", "setlinkstate1", "on"}), 1);
}

TEST_F(JOB_ENDS_TEST, PreferenceChangesSetTheCaps) {
  set_guest(
      "sleep 5\n"
      "printf '0\\n' > $shared/completed\n"
      "exec sleep 600\n");
  scenario =
      "2 reread_app_info cpu_usage_limit=50 "
      "max_bytes_sec_down=204800";
  RUN_RESULT r =
      run_keldrun(job_with(std::string(kCompletion) + "<enable_network/>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  // Once at the start, and again for the client unless its request came
  // before the first pass. On a loaded machine the first pass may already
  // read the client's new file, and then both set the new caps.
  const int changes = log_count("Preference change detected");
  EXPECT_GE(changes, 1);
  EXPECT_LE(changes, 2);
  const int cpu_caps = calls_with({"controlvm", "cpuexecutioncap", "50"});
  const int network_caps = calls_with({"bandwidthctl", "set", "200K"});
  EXPECT_GE(cpu_caps, 1) << log;
  EXPECT_LE(cpu_caps, changes) << log;
  EXPECT_GE(network_caps, 1) << log;
  EXPECT_LE(network_caps, changes) << log;
}

TEST_F(JOB_ENDS_TEST, LostClientIsATemporaryExitThatKeepsTheVm) {
  scenario = "1 vanish";
  give_client_pid = true;
  RUN_RESULT r = run_keldrun(job_with(""));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_TRUE(r.temporary_exit.present);
  EXPECT_EQ(r.temporary_exit.text, "86400\n");
  EXPECT_FALSE(r.finish_called.present);
  EXPECT_NE(vboxmanage("list vms"), "");
  EXPECT_EQ(vboxmanage("list runningvms"), "");
}

TEST_F(JOB_ENDS_TEST, TemporaryExitTriggerAsksForALaterRestart) {
  set_guest(
      "sleep 2\n"
      "printf '3600\\n1\\nback soon\\n' > $shared/.t && mv $shared/.t "
      "$shared/later\n"
      "exec sleep 600\n");
  RUN_RESULT r = run_keldrun(job_with(
      "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.temporary_exit.text, "3600\nback soon\n\nnotice\n");
  EXPECT_FALSE(path_exists((task + "/shared/later").c_str()));
  EXPECT_EQ(calls_with({"snapshot", "take"}), 1);
  EXPECT_EQ(vboxmanage("list runningvms"), "");
}

// The final ends of the bring-up that once kept the VM: the client removes
// the slot afterwards, so VirtualBox must not keep an entry for it.
TEST_F(JOB_ENDS_TEST, FinalBringUpEndsLeaveNoVmRegistered) {
  const struct {
    const char* name;
    const char* rules;
    std::vector<std::string> init;
    const char* os_name;
  } rows[] = {
      // A 64-bit guest on a host without VT-x: creation stops half way.
      {"no acceleration", "", {"p_features=fpu sse sse2"}, "Linux26_64"},
      {"service gone",
       "fail cmd=startvm code=RPC_S_SERVER_UNAVAILABLE\n",
       {},
       "Linux26"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_rules(row.rules);
    init = row.init;
    RUN_RESULT r =
        run_keldrun(std::string("<vbox_job>\n<os_name>") + row.os_name +
                    "</os_name>\n"
                    "<memory_size_mb>64</memory_size_mb>\n"
                    "<enable_shared_directory/>\n</vbox_job>\n");
    EXPECT_EQ(exit_status(r), 108) << log;  // -148
    EXPECT_EQ(r.finish_called.text, "-148\n");
    EXPECT_GE(calls_with({"createvm"}), 1);
    EXPECT_TRUE(registry_is_empty()) << log;
    EXPECT_EQ(log.find("may stay registered"), std::string::npos) << log;
  }
}

// VirtualBox refuses "--memory 0": a job without a memory size ends before
// any VM is made, and the log says why.
TEST_F(JOB_ENDS_TEST, JobWithoutAMemorySizeEndsBeforeCreation) {
  RUN_RESULT r = run_keldrun(
      "<vbox_job>\n<os_name>Linux26</os_name>\n"
      "<enable_shared_directory/>\n</vbox_job>\n");
  EXPECT_EQ(r.finish_called.text, "-116\n") << log;
  EXPECT_EQ(log_count("ERROR: The job gives no memory size for the VM; set "
                      "memory_size_mb in vbox_job.xml."),
            1)
      << log;
  EXPECT_EQ(calls_with({"createvm"}), 0);
  EXPECT_EQ(calls_with({"--memory"}), 0);
  EXPECT_TRUE(registry_is_empty()) << log;
}

// When VirtualBox's service stays unreachable the VM cannot be removed; the
// log says so.
TEST_F(JOB_ENDS_TEST, VmThatCannotBeRemovedAfterTheServiceDiedIsLogged) {
  write_rules(
      "fail cmd=startvm code=RPC_S_SERVER_UNAVAILABLE\n"
      "fail cmd=unregistervm code=RPC_S_SERVER_UNAVAILABLE\n");
  RUN_RESULT r = run_keldrun(job_with(""));
  EXPECT_EQ(exit_status(r), 108) << log;
  EXPECT_EQ(log_count("ERROR: VirtualBox's service is gone: VM '" + vm_name +
                      "' could not be removed and may stay registered with "
                      "VirtualBox."),
            1)
      << log;
  write_rules("");
  vboxmanage("unregistervm \"" + vm_name + "\" --delete");
}

}  // namespace
