// Every end of a monitoring pass, and the order of the steps when several
// apply at once: one pass against the scripted controller, asserting on the
// calls made, the log and the returned next step.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "driver/pass.h"
#include "runtime/runtime_status.h"
#include "runtime/timer.h"
#include "tests/driver/pass_fixture.h"
#include "tests/support/state_file.h"
#include "util/clock.h"
#include "vm/vbm_popen.h"

namespace {

using SETUP = std::function<void(SCRIPTED_VM&, DRIVER_STATE&)>;

// One row describes one pass: what is arranged beforehand, and the calls, next step and log
// message that must come out of it. A new row needs no other code, because the parameterized test
// below reads it from the table.
struct END_ROW {
  const char* name;
  // Runs after the fixture is set up and just before the pass, so it may change the scripted
  // controller, the driver's state, the process-wide runtime flags and files in the slot's
  // "shared" directory.
  SETUP setup;
  // Starts with a space because the test appends it directly to "poll_vm(true)"; an empty string
  // means that the poll is the sole call.
  const char* calls;  // after poll_vm(true)
  const char* next;   // describe() of the next step
  // An empty string skips the log check altogether, so such a row says nothing about what the pass
  // logs.
  const char* line;   // a log message the pass writes; "" none expected
};

// A VM that is down without having crashed. As the rows use these flags, the first says up, the
// second suspended and the last crashed; with the last one set, the same down VM is treated as a
// failure.
VM_SCRIPT::POLL_STATE stopped() { return {false, false, false, false}; }

// The describe() form of a restart after a crash. The crash test also compares a row's expected
// step with this text to decide whether to make its extra checks, so both uses must share the one
// constant.
constexpr char kRestart[] =
    "temporary_exit 0 86400 [VM process ended unexpectedly; restarting from "
    "the last checkpoint later.]";

// The calls are compared as one string, so their order matters as much as their presence. The
// second number in the next step is the delay: 86400 shows up in each row except those where a
// temporary exit file gives its own.
const END_ROW kEnds[] = {
    {"running, nothing to do", [](SCRIPTED_VM&, DRIVER_STATE&) {}, "",
     "go_on 0 86400", ""},
    {"poll fails",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // Results are keyed by the bare method name, while the recorded calls and the on_call hook
       // see the arguments too, as in "poll_vm(true)".
       vm.script.results["poll_vm"] = -148;
     },
     " read_vm_cpu_time restore_vm_priority power_off_vm",
     "temporary_exit 0 86400 [VM job unmanageable, restarting later.]",
     "ERROR: Keldrun lost communication with VirtualBox, rescheduling task "
     "for a later time."},
    {"quit without save state",
     [](SCRIPTED_VM&, DRIVER_STATE&) { runtime_status.quit_request = 1; },
     " read_vm_cpu_time restore_vm_priority power_off_vm",
     "temporary_exit 0 86400", "Client asked the task to quit."},
    {"quit with save state",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // With save state enabled the VM is snapshotted and saved instead of powered off. The
       // second CPU time reading comes only after a snapshot that succeeded; the failed snapshot
       // test further down expects the same sequence without it.
       runtime_status.quit_request = 1;
       vm.enable_vm_savestate_usage = true;
     },
     " read_vm_cpu_time restore_vm_priority take_checkpoint_snapshot "
     "read_vm_cpu_time "
     "save_vm_state",
     "temporary_exit 0 86400", "Client asked the task to quit."},
    {"client heartbeat lost",
     [](SCRIPTED_VM&, DRIVER_STATE&) { runtime_status.no_heartbeat = 1; },
     " read_vm_cpu_time restore_vm_priority power_off_vm",
     "temporary_exit 0 86400", ""},
    {"abort",
     [](SCRIPTED_VM&, DRIVER_STATE&) { runtime_status.abort_request = 1; },
     " read_vm_cpu_time restore_vm_priority take_screenshot power_off_vm "
     "unregister_vm(true) "
     "dump_hypervisor_diagnostics(true)",
     "finish 194 86400", "Client asked the task to abort."},
    {"guest heartbeat missing",
     [](SCRIPTED_VM& vm, DRIVER_STATE& s) {
       // The heartbeat file is named but never created, and the job ends with the same calls and
       // the same status, 194, as a client's abort.
       vm.heartbeat_filename = "heartbeat";
       s.elapsed_time = 600;
     },
     " read_vm_cpu_time restore_vm_priority take_screenshot power_off_vm "
     "unregister_vm(true) "
     "dump_hypervisor_diagnostics(true)",
     "finish 194 86400", "VM Heartbeat file specified, but missing."},
    {"completion trigger",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // The first line of the completion file becomes the exit status, here 7. Even a nonzero
       // status counts as the guest's own orderly end, so no screenshot or diagnostics are taken.
       vm.completion_trigger_file = "completed";
       write_file("shared/completed", "7\n");
     },
     " read_vm_cpu_time restore_vm_priority power_off_vm unregister_vm(true)",
     "finish 7 86400", "VM Completion File Detected."},
    {"completion trigger with a notice",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // The second line, 1, marks the message as a notice, and what follows is the message with
       // its line break kept: "3\n1\nbad input\n" gives status 3 and the text "bad input\n".
       vm.completion_trigger_file = "completed";
       write_file("shared/completed", "3\n1\nbad input\n");
     },
     " read_vm_cpu_time restore_vm_priority power_off_vm unregister_vm(true)",
     "finish 3 86400 [bad input\n] notice", "VM Completion File Detected."},
    {"temporary exit trigger",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // Here the first line is the delay and not a status: 600 gives "temporary_exit 0 600". A
       // snapshot is taken before the power-off, and the VM stays registered for the later run.
       vm.temporary_exit_trigger_file = "later";
       write_file("shared/later", "600\n");
     },
     " read_vm_cpu_time restore_vm_priority take_checkpoint_snapshot "
     "read_vm_cpu_time "
     "power_off_vm",
     "temporary_exit 0 600", "VM Temporary Exit File Detected."},
    {"temporary exit trigger with a notice",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       vm.temporary_exit_trigger_file = "later";
       write_file("shared/later", "900\n1\nback soon\n");
     },
     " read_vm_cpu_time restore_vm_priority take_checkpoint_snapshot "
     "read_vm_cpu_time "
     "power_off_vm",
     "temporary_exit 0 900 [back soon\n] notice",
     "VM Temporary Exit File Detected."},
    {"completion before temporary exit",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // Both files are present, and the completion file wins: the VM is unregistered without a
       // snapshot and the 600 of the other file is ignored.
       vm.completion_trigger_file = "completed";
       vm.temporary_exit_trigger_file = "later";
       write_file("shared/completed", "0\n");
       write_file("shared/later", "600\n");
     },
     " read_vm_cpu_time restore_vm_priority power_off_vm unregister_vm(true)",
     "finish 0 86400", ""},
    {"VM stopped, no duration",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // With neither a duration nor a completion file to measure against, a VM that simply stops
       // counts as a success, and the diagnostics are called with false.
       vm.script.poll_states = {stopped()};
     },
     " read_vm_cpu_time power_off_vm unregister_vm(true) "
     "dump_hypervisor_diagnostics(false)",
     "finish 0 86400", "Virtual machine exited."},
    {"VM stopped without the completion file it names",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // The same stop as in the row before, but naming a completion file that never appeared
       // turns it into a premature shutdown.
       vm.script.poll_states = {stopped()};
       vm.completion_trigger_file = "completed";
     },
     " read_vm_cpu_time power_off_vm unregister_vm(true) "
     "dump_hypervisor_diagnostics(true) "
     "read_vm_exit_code",
     "finish 194 86400", "VM Premature Shutdown Detected."},
    {"VM stopped after its duration",
     [](SCRIPTED_VM& vm, DRIVER_STATE& s) {
       // The limit is inclusive: 3600 seconds run of 3600 is a full job, not an early stop.
       vm.script.poll_states = {stopped()};
       vm.job_duration = 3600;
       s.elapsed_time = 3600;
     },
     " read_vm_cpu_time power_off_vm unregister_vm(true) "
     "dump_hypervisor_diagnostics(false)",
     "finish 0 86400", "Virtual machine exited."},
    {"VM stopped early with an exit code",
     [](SCRIPTED_VM& vm, DRIVER_STATE& s) {
       // The VM stops after 1800 of 3600 seconds, so the end is premature, and the guest's exit
       // code 3 replaces the general status 194.
       vm.script.poll_states = {stopped()};
       vm.script.exit_code = 3;
       vm.job_duration = 3600;
       s.elapsed_time = 1800;
     },
     " read_vm_cpu_time power_off_vm unregister_vm(true) "
     "dump_hypervisor_diagnostics(true) "
     "read_vm_exit_code",
     "finish 3 86400", "VM Premature Shutdown Detected."},
    {"VM stopped early without an exit code",
     [](SCRIPTED_VM& vm, DRIVER_STATE& s) {
       // The scripted exit code is left alone, so the reading yields none and the status falls
       // back to 194.
       vm.script.poll_states = {stopped()};
       vm.job_duration = 3600;
       s.elapsed_time = 1800;
     },
     " read_vm_cpu_time power_off_vm unregister_vm(true) "
     "dump_hypervisor_diagnostics(true) "
     "read_vm_exit_code",
     "finish 194 86400", "VM Premature Shutdown Detected."},
    {"VM crashed",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // No duration is set, yet this does not end as a success like the plain stop above: the
       // crash flag alone makes the shutdown premature.
       vm.script.poll_states = {{false, false, false, true}};
     },
     " read_vm_cpu_time power_off_vm unregister_vm(true) "
     "dump_hypervisor_diagnostics(true) "
     "read_vm_exit_code",
     "finish 194 86400", "VM Premature Shutdown Detected."},
    {"host out of memory",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // The VM is just as stopped as in the rows above, but the hypervisor log puts the cause on
       // the host. The job is therefore put off instead of finished, and the VM is not
       // unregistered.
       vm.script.poll_states = {stopped()};
       vm.script.log_shows["host_out_of_memory"] = true;
     },
     " read_vm_cpu_time restore_vm_priority power_off_vm",
     "temporary_exit 0 86400 [VM Hypervisor was unable to allocate enough "
     "memory.]",
     "  This might be a temporary problem and so this job will be "
     "rescheduled for another time."},
    {"guest out of memory",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // The VM is still up, and the log alone ends the job for good. The diagnostics come before
       // the power-off here, whereas the other ends that take them do so after unregistering the
       // VM.
       vm.script.log_shows["guest_out_of_memory"] = true;
     },
     " read_vm_cpu_time restore_vm_priority dump_hypervisor_diagnostics(true) "
     "power_off_vm "
     "unregister_vm(true)",
     "finish 205 86400",
     "ERROR: VM reports there is not enough memory to finish the task."},
    {"suspended",
     [](SCRIPTED_VM&, DRIVER_STATE&) { runtime_status.suspended = 1; },
     " pause_vm", "go_on 0 86400", "Client asked the task to suspend."},
    {"resumed",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // The poll reports a VM that is up but suspended while the client asks for no suspension,
       // and that mismatch is what triggers the resume.
       vm.script.poll_states = {{true, true, false, false}};
     },
     " resume_vm", "go_on 0 86400", "Client asked the task to resume."},
    {"pause refused",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       runtime_status.suspended = 1;
       // A locked session is the pause failure that ends the pass; the row below with a plain -1
       // shows that another error lets the loop go on.
       vm.script.results["pause_vm"] = VBM_SESSION_LOCKED;
     },
     " pause_vm read_vm_cpu_time power_off_vm",
     "temporary_exit 0 86400 [VM job unmanageable, restarting later.]",
     "ERROR: VM task failed to pause, rescheduling task for a later time."},
    {"resume refused",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       vm.script.poll_states = {{true, true, false, false}};
       vm.script.results["resume_vm"] = VBM_SESSION_LOCKED;
     },
     " resume_vm read_vm_cpu_time power_off_vm",
     "temporary_exit 0 86400 [VM job unmanageable, restarting later.]",
     "ERROR: VM task failed to resume, rescheduling task for a later time."},
    {"pause fails otherwise: the loop goes on",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       runtime_status.suspended = 1;
       vm.script.results["pause_vm"] = -1;
     },
     " pause_vm", "go_on 0 86400", ""},
    {"checkpoint snapshot fails",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // Marks a checkpoint as due without waiting for its interval. The snapshot's error code,
       // -2, has to reappear at the end of the log message.
       timer_state().checkpoint_is_due = true;
       vm.script.results["take_checkpoint_snapshot"] = -2;
     },
     " take_checkpoint_snapshot read_vm_cpu_time power_off_vm",
     "temporary_exit 0 86400 [VM job unmanageable, restarting later.]",
     "ERROR: Checkpoint maintenance failed, rescheduling task for a later "
     "time. (-2)"},
    {"job duration reached",
     [](SCRIPTED_VM& vm, DRIVER_STATE& s) {
       // The VM is still running here, so the pass itself ends the job by its duration, and no
       // diagnostics are taken.
       vm.job_duration = 3600;
       s.elapsed_time = 3601;
     },
     " read_vm_cpu_time power_off_vm unregister_vm(true)", "finish 0 86400",
     ""},
    // Order: the earlier step wins.
    {"quit before abort",
     [](SCRIPTED_VM&, DRIVER_STATE&) {
       // With both requests set, the quit wins: the VM stays registered and the task can be run
       // again, where an abort would have ended it with 194.
       runtime_status.quit_request = 1;
       runtime_status.abort_request = 1;
     },
     " read_vm_cpu_time restore_vm_priority power_off_vm",
     "temporary_exit 0 86400", ""},
    {"abort before a stopped VM",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // The abort decides the status and the calls, including the screenshot, although the VM is
       // already down.
       runtime_status.abort_request = 1;
       vm.script.poll_states = {stopped()};
     },
     " read_vm_cpu_time restore_vm_priority take_screenshot power_off_vm "
     "unregister_vm(true) "
     "dump_hypervisor_diagnostics(true)",
     "finish 194 86400", ""},
    {"guest out of memory before suspension",
     [](SCRIPTED_VM& vm, DRIVER_STATE&) {
       // No pause_vm is expected: the pass ends before it gets to the suspend request.
       runtime_status.suspended = 1;
       vm.script.log_shows["guest_out_of_memory"] = true;
     },
     " read_vm_cpu_time restore_vm_priority dump_hypervisor_diagnostics(true) "
     "power_off_vm "
     "unregister_vm(true)",
     "finish 205 86400", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of END_ROW.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const END_ROW& row, std::ostream* os) { *os << row.name; }

// Each row gets a fixture object of its own, so what a setup does to the controller or the driver
// cannot reach the next row.
class PASS_ENDS_TEST : public PASS_TEST,
                       public ::testing::WithParamInterface<END_ROW> {};

TEST_P(PASS_ENDS_TEST, CallsAndNextStep) {
  const END_ROW& row = GetParam();
  SCOPED_TRACE(row.name);
  row.setup(vm, driver.state);
  NEXT_STEP next = pass();
  EXPECT_EQ(vm.calls, std::string("poll_vm(true)") + row.calls);
  EXPECT_EQ(describe(next), row.next);
  if (*row.line) {
    EXPECT_TRUE(logged(row.line)) << ::testing::PrintToString(log);
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and requires the
// names to be unique. "quit before abort" becomes "quitbeforeabort", so two rows must differ in
// more than spaces or punctuation.
std::string row_name(const ::testing::TestParamInfo<END_ROW>& param) {
  std::string name;
  for (const char* c = param.param.name; *c; c++) {
    // The cast matters because isalnum is undefined for a negative char.
    if (isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, PASS_ENDS_TEST, ::testing::ValuesIn(kEnds),
                         row_name);

// A VM reported down while its VM process still runs is asked again, a
// second apart, before anything ends: the process's end, an answer that
// shows the VM up, or enough answers that agree decide.
TEST_F(PASS_ENDS_TEST, DownAnswerWhileTheVmProcessRunsIsAskedAgain) {
  const VM_SCRIPT::POLL_STATE up = {true, false, false, false};
  const VM_SCRIPT::POLL_STATE crashed = {false, false, false, true};
  // Makes the pid of a process that has certainly ended. The child leaves through _exit so that it
  // runs none of the test program's exit handlers, and the wait below reaps it, since an unreaped
  // child would still exist as a zombie.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  // The test's own pid stands for a VM process that keeps running. One poll is the pass's normal
  // one; a down answer that never changes costs kDownConfirmPolls more before it is believed,
  // while a dead or unknown process needs no further poll.
  const struct {
    const char* name;
    std::vector<VM_SCRIPT::POLL_STATE> polls;  // the last one repeats
    int32_t pid;                               // of the VM process
    const char* next;
    size_t polls_made;
  } rows[] = {
      {"one down answer", {stopped(), up}, getpid(), "go_on 0 86400", 2},
      {"one crashed answer", {crashed, up}, getpid(), "go_on 0 86400", 2},
      {"down while the process stays",
       {stopped()},
       getpid(),
       "finish 0 86400",
       1 + kDownConfirmPolls},
      {"down and the process gone", {stopped()}, ended, "finish 0 86400", 1},
      {"down, no process known", {stopped()}, 0, "finish 0 86400", 1},
  };
  // The rows share one fixture, so the poll count, the scripted states and the pid are set afresh
  // for each.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vm.polls = 0;
    vm.script.poll_states = row.polls;
    vm.vm_process_id = row.pid;
    vm.start_confirmed = true;
    // Only a lower bound is checked at the end of the row: two polls must be at least one second
    // apart, and a single poll gives a bound of zero.
    const double before = now_seconds();
    EXPECT_EQ(describe(pass()), row.next);
    EXPECT_EQ(vm.polls, row.polls_made);
    // A second between the polls, and the pass's own pacing.
    EXPECT_GE(now_seconds() - before, static_cast<double>(row.polls_made - 1));
  }
  // Keeps the test's own pid from staying in the controller after the loop, whichever row comes
  // last.
  vm.vm_process_id = 0;
}

// A VM whose process died is restarted from its checkpoint snapshot once in
// a row; without a snapshot, after a restart in a row, or in guru
// meditation the end is final as before.
TEST_F(PASS_ENDS_TEST, VmProcessThatDiedRestartsFromItsSnapshotOnce) {
  // A saved CPU time of 0 stands for a job without a checkpoint. Only the first row restarts,
  // raising the count from 0 to 1; in the second the count is already 1, so the crash is final and
  // the count stays.
  const struct {
    const char* name;
    bool stuck;         // guru meditation
    bool no_snapshots;  // disable_automatic_checkpoints
    double saved_cpu;   // the state file's CPU time
    int32_t restarts;   // in a row before
    const char* next;
    int32_t restarts_kept;  // in the state file after
  } rows[] = {
      {"first crash", false, false, 5, 0, kRestart, 1},
      {"second crash in a row", false, false, 5, 1, "finish 194 86400", 1},
      {"no checkpoint yet", false, false, 0, 0, "finish 194 86400", 0},
      {"no snapshots", false, true, 5, 0, "finish 194 86400", 0},
      {"guru meditation", true, false, 5, 0, "finish 194 86400", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, the count read back after the pass could come from the row before.
    remove("vbox_checkpoint.xml");
    vm.script.poll_states = {{false, false, false, true}};
    vm.is_stuck = row.stuck;
    vm.disable_automatic_checkpoints = row.no_snapshots;
    driver.checkpoint = VBOX_CHECKPOINT();
    driver.checkpoint.cpu_time = row.saved_cpu;
    driver.checkpoint.vm_crash_restarts = row.restarts;
    driver.state.current_cpu_time = row.saved_cpu;
    EXPECT_EQ(describe(pass()), row.next);
    VBOX_CHECKPOINT kept;
    kept.parse();
    EXPECT_EQ(kept.vm_crash_restarts, row.restarts_kept);
    if (std::string(row.next) == kRestart) {
      // The VM stays as it died, registered, for the restart's restore.
      EXPECT_EQ(vm.calls, "poll_vm(true) read_vm_cpu_time");
      EXPECT_TRUE(
          logged("VM Process Ended Unexpectedly; the task restarts "
                 "from its last checkpoint."));
    }
  }
  vm.is_stuck = false;
}

// Calls the VM state step directly. In a whole pass the completion step would find the file first,
// and the later look at it would go untested.
TEST_F(PASS_ENDS_TEST, CompletionFileWrittenJustBeforeThePowerOffCounts) {
  // The completion step looked before the guest's last write.
  vm.completion_trigger_file = "completed";
  // Set by hand because no poll runs here to report the VM as down.
  vm.is_up = false;
  write_file("shared/completed", "4\n");
  // The fixture's pass() normally clears the calls, but it is not used here.
  vm.calls.clear();
  PASS pass;
  EXPECT_EQ(describe(vm_state_step(driver, pass)), "finish 4 86400");
  EXPECT_EQ(vm.calls,
            "read_vm_cpu_time restore_vm_priority power_off_vm "
            "unregister_vm(true)");
}

// The saved elapsed time must be exactly the 1234 set before the pass, so a pass that ends in a
// quit adds no second of its own to it.
TEST_F(PASS_ENDS_TEST, SaveStateQuitWritesTheStateFile) {
  runtime_status.quit_request = 1;
  vm.enable_vm_savestate_usage = true;
  driver.state.elapsed_time = 1234;
  driver.state.current_cpu_time = 99;
  pass();
  int result = 0;
  EXPECT_EQ(read_state("vbox_checkpoint.xml", &result).elapsed_time, 1234);
  EXPECT_EQ(result, 0);
}

// A failed snapshot does not stop the quit: the VM's state is still saved and the next step is the
// same. What is left out is the state file, which would otherwise describe a checkpoint that was
// not taken.
TEST_F(PASS_ENDS_TEST, FailedSnapshotOnQuitStillSavesTheVmButNoStateFile) {
  runtime_status.quit_request = 1;
  vm.enable_vm_savestate_usage = true;
  vm.script.results["take_checkpoint_snapshot"] = -1;
  EXPECT_EQ(describe(pass()), "temporary_exit 0 86400");
  EXPECT_EQ(vm.calls,
            "poll_vm(true) read_vm_cpu_time restore_vm_priority "
            "take_checkpoint_snapshot save_vm_state");
  EXPECT_EQ(read_file("vbox_checkpoint.xml"), "");
}

// Reaching the duration, 11 seconds of 10, must also leave an output file when this data format is
// enabled.
TEST_F(PASS_ENDS_TEST, TolvJobWritesOutputAtItsDurationEnd) {
  vm.job_duration = 10;
  vm.enable_tolv_dataformat = true;
  driver.state.elapsed_time = 11;
  EXPECT_EQ(describe(pass()), "finish 0 86400");
  EXPECT_EQ(read_file("output"), "Work Unit completed!\n");
}

}  // namespace
