#include "driver/bring_up.h"

#include <string>

#include "driver/codes.h"
#include "driver/media_check.h"
#include "driver/pass_ends.h"
#include "runtime/status_report.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/log_line.h"
#include "vm/vbm_popen.h"

namespace {

constexpr double kTemporaryExitPause = 5;  // seconds before a temporary exit

const char kCleanUpReason[] = "VM environment needed to be cleaned up.";
// The host check's notice for the same fault.
const char kKernelDriverReason[] =
    "Please update/recompile VirtualBox kernel drivers.";

// The tables below keep c_str() pointers into this string and the next one. Both must therefore
// stay defined above the tables, which are initialized in order of definition, and must not be
// modified afterwards.
const std::string kImproperlyConfigured =
    "   NOTE: VirtualBox has reported an improperly configured virtual "
    "machine. It was configured to require\n"
    "    hardware acceleration for virtual machines, but your processor does "
    "not support the required feature.\n"
    "    Please report this issue to the project so that it can be "
    "addresssed.\n";
// The same note when the VM's creation was refused for it.
const std::string kImproperlyConfiguredWithCode =
    kImproperlyConfigured + "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";

// Leaves tear_down and status at their defaults, so the VM stays registered and no exit status is
// involved.
FAILURE_ACTION temporary(const char* message, const char* reason,
                         bool diagnostics = false) {
  FAILURE_ACTION a;
  a.path = FAILURE_PATH::TEMPORARY;
  a.message = message;
  a.reason = reason;
  a.diagnostics = diagnostics;
  return a;
}

// The final path after the online wait: always the tear-down, since the
// client removes the slot after a final end and a VM left registered would
// point at files that are gone; no screenshot.
FAILURE_ACTION final_after_wait(const char* message, int status) {
  FAILURE_ACTION a;
  a.tear_down = true;
  a.message = message;
  a.status = status;
  return a;
}

// The final path of the bring-up table: the same, with a screenshot first
// when the VM is up.
FAILURE_ACTION final_at_bring_up(const char* message, int status) {
  FAILURE_ACTION a = final_after_wait(message, status);
  a.screenshot = true;
  return a;
}

const FAILURE_ACTION kCleanUp = temporary(
    "    ORVIK will be notified that it needs to clean up the "
    "environment.\n"
    "    This is a temporary problem and so this job will be "
    "rescheduled for another time.\n",
    kCleanUpReason);

const BRING_UP_ROW kBringUpRows[] = {
    {RESULT_RETRY_LATER, kCleanUp},
    // The client's stop before the start ends as a clean-up does.
    {RESULT_CLIENT_STOP, kCleanUp},
    {RESULT_ALREADY_RUNNING,
     temporary("   NOTE: VM was already running.\n"
               "    ORVIK will be notified that it needs to clean up the "
               "environment.\n"
               "    This might be a temporary problem and so this job will be "
               "rescheduled for another time.\n",
               kCleanUpReason)},
    {VBM_SESSION_LOCKED,
     temporary("   NOTE: VM session lock error encountered.\n"
               "    ORVIK will be notified that it needs to clean up the "
               "environment.\n"
               "    This might be a temporary problem and so this job will be "
               "rescheduled for another time.\n",
               kCleanUpReason)},
    {RESULT_NEEDS_ACCELERATION,
     final_at_bring_up(kImproperlyConfiguredWithCode.c_str(),
                       STATUS_ACCELERATION_FAILED)},
    {VBM_SERVICE_GONE,
     [] {
       FAILURE_ACTION a = final_at_bring_up(
           "    VboxSvc crashed while attempting to restore the current "
           "snapshot.  This is a critical\n"
           "    operation and this job cannot be recovered.\n",
           STATUS_ACCELERATION_FAILED);
       // With the service gone the tear-down's own outcome says little, so this row asks for a
       // registration query afterwards.
       a.check_removed = true;
       return a;
     }()},
};

// Any other result of bring_up_vm: it is the status.
const FAILURE_ACTION kOtherBringUpFailure = [] {
  // The status 0 given here is a placeholder that status_is_result overrides. A start that fails
  // with -1 and leaves no known signature in the log ends the task with -1.
  FAILURE_ACTION a = final_at_bring_up("", 0);
  a.diagnostics = true;
  a.status_is_result = true;
  return a;
}();

// The host's problem, not the job's: VirtualBox's kernel module is missing
// (a kernel update before it was rebuilt), so every VM of the host fails.
// The VM goes, since the host may stay so for long; the slot's files stay
// for the retry.
const FAILURE_ACTION kDriverMissing = [] {
  FAILURE_ACTION a = temporary(
      "   NOTE: VirtualBox could not start the VM: its kernel driver is not "
      "installed.\n"
      "    Please update/recompile VirtualBox kernel drivers.\n"
      "    This job will be rescheduled for another time.\n",
      kKernelDriverReason);
  a.tear_down = true;
  return a;
}();

const LOG_CHECK_ROW kLogCheckRows[] = {
    {&VBOX_BASE::start_shows_driver_missing, kDriverMissing},
    {&VBOX_BASE::vm_log_shows_accel_disabled,
     final_after_wait(
         "   NOTE: ORVIK has detected that your computer's processor supports "
         "hardware acceleration for\n"
         "    virtual machines but the hypervisor failed to successfully "
         "launch with this feature enabled.\n"
         "    This means that the hardware acceleration feature has been "
         "disabled in the computer's BIOS.\n"
         "    Please enable this feature in your computer's BIOS.\n"
         "    Intel calls it 'VT-x'\n"
         "    AMD calls it 'AMD-V'\n"
         "    More information can be found here: "
         "https://en.wikipedia.org/wiki/X86_virtualization\n"
         "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n",
         STATUS_ACCELERATION_FAILED)},
    {&VBOX_BASE::vm_log_shows_accel_unsupported,
     final_after_wait(kImproperlyConfigured.c_str(),
                      STATUS_ACCELERATION_FAILED)},
    {&VBOX_BASE::vm_log_shows_accel_locked,
     temporary("   NOTE: VirtualBox hypervisor reports that another hypervisor "
               "has locked the hardware acceleration\n"
               "    for virtual machines feature in exclusive mode.\n",
               "Forign VM Hypervisor locked hardware acceleration features.")},
    {&VBOX_BASE::vm_log_shows_host_out_of_memory,
     temporary("   NOTE: VirtualBox has failed to allocate enough memory to "
               "start the configured virtual machine.\n"
               "    This might be a temporary problem and so this job will be "
               "rescheduled for another time.\n",
               "VM Hypervisor was unable to allocate enough memory to start "
               "VM.")},
};

const FAILURE_ACTION kOnlineTimeout = temporary(
    "   NOTE: VM failed to enter an online state within the timeout "
    "period.\n"
    "    This might be a temporary problem and so this job will be "
    "rescheduled for another time.\n",
    "VM Hypervisor failed to enter an online state in a timely "
    "fashion.",
    true);

// Not online, yet neither a known failure nor late: the VM stopped right
// after it came up. That is no success.
const FAILURE_ACTION kStoppedEarly =
    final_after_wait("VM stopped before it came online.", STATUS_STOPPED_EARLY);

// A quit heard during the bring-up: a VM that was started is powered off;
// the client starts the task again.
const PASS_END kQuitAtBringUp = {
    {END_OP::RESTORE_PRIORITY, END_OP::POWER_OFF},
    {},
    temporary_exit(kTemporaryExitDelay, nullptr, false)};

// The client's request cut a command of the bring-up short. A VM whose
// build was cut short is removed (the job's files stay), so that none stays
// registered half built; an abort tears the VM down as it does later.
NEXT_STEP end_bring_up_for_client(DRIVER& driver) {
  set_command_cut_short(nullptr);
  VBOX_BASE& vm = driver.vm;
  if (&client_end() != &kClientQuit) return end_pass(driver, kStopped);
  if (vm.build_unfinished()) {
    write_log_line("The client asked the task to quit while the VM was built.");
    vm.remove_half_built_vm(vm.query_vm_registration());
  }
  return end_pass(driver, kQuitAtBringUp);
}

// Judges the state left by the latest poll_vm, so callers poll first. The pointer refers to a
// constant table row and stays valid; nullptr means that no signature was found.
const FAILURE_ACTION* first_log_check(VBOX_BASE& vm) {
  for (const LOG_CHECK_ROW& row : kLogCheckRows) {
    if ((vm.*row.holds)()) return &row.action;
  }
  return nullptr;
}

}  // namespace

void remove_earlier_vm(VBOX_BASE& vm) {
  // A query that fails leaves VirtualBox as it is: it may not even be
  // reachable.
  if (vm.query_vm_registration() != 0) return;
  // This path runs without bring_up_vm, so the instance name is set here before the tear-down.
  vm.vm_instance_name = vm.vm_base_name;
  vm.tear_down_vm();
}

// With a record of 1200 s CPU and 1500 s elapsed, the start, current and checkpoint CPU times all
// become 1200, so reports sent before a new measurement carry the earlier runs' total.
void restore_bookkeeping(DRIVER& driver) {
  DRIVER_STATE& state = driver.state;
  VBOX_CHECKPOINT& record = driver.checkpoint;
  record.parse();
  driver.vm.pf_host_port = record.webapi_port;
  driver.vm.remote_desktop_port = record.remote_desktop_port;
  state.elapsed_time = record.elapsed_time;
  state.cpu_time_at_start = record.cpu_time;
  state.current_cpu_time = record.cpu_time;
  state.checkpoint_cpu_time = record.cpu_time;
  state.checkpoint_elapsed_time = state.elapsed_time;
  // Starting from the restored time rather than 0 keeps the earlier runs' seconds from counting as
  // time without a heartbeat.
  state.heartbeat_seen_at = state.elapsed_time;
}

// A duration of 0 means no limit. The comparison is strict: with a limit of 3600, an elapsed time
// of 3600 goes on and 3600.5 ends the run.
NEXT_STEP check_duration(double job_duration, double elapsed) {
  if (job_duration != 0 && elapsed > job_duration) {
    return plain_exit(STATUS_DURATION_USED_UP);
  }
  return go_on();
}

bool vm_is_online(const VBOX_BASE& vm) { return vm.is_up && !vm.is_restoring; }

const FAILURE_ACTION& bring_up_failure(VBOX_BASE& vm, int r) {
  if (vbm_service_gone(r)) r = VBM_SERVICE_GONE;
  for (const BRING_UP_ROW& row : kBringUpRows) {
    if (row.result != r) continue;
    // That code is a session lock only when its text named one.
    if (r == VBM_SESSION_LOCKED && !vbm_session_lock_named()) break;
    return row.action;
  }
  // The flags and the log tail are those of the poll before the start: a
  // VM may run all the same (its process id never showed), and the failed
  // start wrote its cause into the log since.
  vm.poll_vm(false);
  const FAILURE_ACTION* found = first_log_check(vm);
  return found ? *found : kOtherBringUpFailure;
}

// A cause found in the log wins over lateness, so a VM that timed out for lack of host memory is
// reported as such. It does no poll of its own and relies on the caller's last one.
const FAILURE_ACTION& online_failure(VBOX_BASE& vm, bool deadline_passed) {
  const FAILURE_ACTION* found = first_log_check(vm);
  if (found) return *found;
  return deadline_passed ? kOnlineTimeout : kStoppedEarly;
}

NEXT_STEP take_failure_path(DRIVER& driver, const FAILURE_ACTION& action,
                            int result) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& state = driver.state;
  set_command_cut_short(nullptr);
  if (action.path == FAILURE_PATH::TEMPORARY) {
    if (vm.vm_process_id) {
      send_status_report(state.current_cpu_time, state.checkpoint_cpu_time,
                         state.fraction_done, vm.vm_process_id,
                         state.bytes_sent, state.bytes_received);
    }
    // The client runs the task again in this slot: its files stay.
    if (action.tear_down) {
      vm.power_off_vm();
      vm.unregister_vm(false);
    }
    sleep_seconds(kTemporaryExitPause);
    if (*action.message) write_log_line("\n%s", action.message);
    if (action.diagnostics) vm.dump_hypervisor_diagnostics(true);
    return temporary_exit(state.temporary_exit_delay, action.reason, false);
  }
  if (action.screenshot && vm.is_up) vm.take_screenshot();
  if (action.tear_down) vm.tear_down_vm();
  if (action.check_removed && vm.query_vm_registration() != ERR_NOT_FOUND) {
    write_log_line(
        "ERROR: VirtualBox's service is gone: VM '%s' could not be removed "
        "and may stay registered with VirtualBox.",
        vm.vm_base_name.c_str());
  }
  driver.checkpoint.save(state.elapsed_time, state.current_cpu_time);
  if (*action.message) write_log_line("\n%s", action.message);
  if (action.diagnostics) vm.dump_hypervisor_diagnostics(true);
  return finish(action.status_is_result ? result : action.status);
}

NEXT_STEP wait_until_online(DRIVER& driver) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& state = driver.state;
  write_log_line("Reporting VM Process ID to ORVIK.");
  int running_status = send_status_report(
      state.current_cpu_time, state.checkpoint_cpu_time, state.fraction_done,
      vm.vm_process_id, state.bytes_sent, state.bytes_received);

  const double deadline = monotonic_seconds() + kOnlineWait;
  do {
    vm.poll_vm(false);
    if (command_was_cut_short()) return end_pass(driver, client_end());
    if (vm_is_online(vm)) break;
    sleep_seconds(1);
  } while (monotonic_seconds() <= deadline);
  vm.lower_vm_priority();
  vm.poll_vm(true);
  if (command_was_cut_short()) return end_pass(driver, client_end());
  if (vm_is_online(vm)) return go_on();

  const FAILURE_ACTION& action =
      online_failure(vm, monotonic_seconds() >= deadline);
  return take_failure_path(driver, action, running_status);
}

NEXT_STEP bring_up(DRIVER& driver) {
  restore_bookkeeping(driver);
  NEXT_STEP step =
      check_duration(driver.vm.job_duration, driver.state.elapsed_time);
  if (!ends_process(step)) step = check_media(driver.vm);
  if (ends_process(step)) {
    remove_earlier_vm(driver.vm);
    return step;
  }
  // From here on the client's quit and abort cut a command short.
  set_command_cut_short(client_asks_end);
  int r = driver.vm.bring_up_vm(driver.state.cpu_time_at_start > 0);
  if (r && command_was_cut_short()) return end_bring_up_for_client(driver);
  if (r) return take_failure_path(driver, bring_up_failure(driver.vm, r), r);
  return wait_until_online(driver);
}
