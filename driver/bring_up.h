// Bringing the job's VM up: the bookkeeping from the state file, the
// duration check, bring_up_vm, the wait until the VM is online, and the two
// failure tables that decide how a VM that does not come up ends the run.
// Main thread.
#ifndef KELDRUN_DRIVER_BRING_UP_H_
#define KELDRUN_DRIVER_BRING_UP_H_

#include "driver/driver.h"
#include "driver/next_step.h"

// Seconds the VM gets to come online after a successful start.
constexpr double kOnlineWait = 300;

enum class FAILURE_PATH {
  TEMPORARY,  // the client runs the task again later; the VM stays
              // unless the row tears it down
  FINAL,      // the task ends with a status
};

// What one row of the failure tables asks for, in the order carried out.
struct FAILURE_ACTION {
  FAILURE_PATH path = FAILURE_PATH::FINAL;
  bool screenshot = false;  // final: take_screenshot when the VM is up
  // Final: tear_down_vm. Temporary: power off and unregister the VM,
  // keeping the slot's files for the retry.
  bool tear_down = false;
  // Final: after the tear-down, ask VirtualBox whether the VM is gone, and
  // log when it may not be (its service died, so the removal may not have
  // reached it).
  bool check_removed = false;
  const char* message = "";       // logged as "\n%s" unless empty
  bool diagnostics = false;       // dump_hypervisor_diagnostics(true)
  const char* reason = nullptr;   // temporary: the reason for the client
  int status = 0;                 // final: the exit status...
  bool status_is_result = false;  // ...or the result the caller passes
};

// A row of the bring-up table: a result of bring_up_vm.
struct BRING_UP_ROW {
  int result;
  FAILURE_ACTION action;
};

// A row of the log-check table: a signature search in the VM log.
struct LOG_CHECK_ROW {
  bool (VBOX_BASE::*holds)();
  FAILURE_ACTION action;
};

// For a final end before bring_up_vm (a job file that does not parse, a
// used-up duration, a missing image): the client removes the slot next, so
// a VM an earlier run of this slot left registered is torn down, unless
// the registration query fails.
void remove_earlier_vm(VBOX_BASE& vm);
// Reads vbox_checkpoint.xml into the record and the job clock.
void restore_bookkeeping(DRIVER& driver);
// PLAIN_EXIT 197 when a duration is set and `elapsed` exceeds it.
NEXT_STEP check_duration(double job_duration, double elapsed);

// True when the VM runs and is not still restoring its state.
bool vm_is_online(const VBOX_BASE& vm);

// The row for a failed bring_up_vm with result `r`. The session lock's row
// takes VBOX_E_INVALID_OBJECT_STATE only when vbm_session_lock_named(). For
// a result without a row of its own the VM is polled again (fresh state
// flags and log tail), then the log checks are tried, since VirtualBox
// reports those failures through the start command; only when none holds
// does the catch-all row apply.
const FAILURE_ACTION& bring_up_failure(VBOX_BASE& vm, int r);
// The row for a VM that is not online after the wait: the log checks in
// order, then the online time-out, then a VM that stopped early (194).
const FAILURE_ACTION& online_failure(VBOX_BASE& vm, bool deadline_passed);
// Carries out the operations `action` asks for and returns the end it
// names; `result` is the status of rows that take it from the caller.
NEXT_STEP take_failure_path(DRIVER& driver, const FAILURE_ACTION& action,
                            int result);

// Reports the VM's process id, waits until the VM is online (300 s) and
// classifies it when it is not. GO_ON with the VM online.
NEXT_STEP wait_until_online(DRIVER& driver);
// The whole sequence: bookkeeping, duration check, media check,
// bring_up_vm (restoring the snapshot when earlier runs used CPU time),
// classification, online wait. GO_ON with the VM online. When the duration
// or media check ends the run, a VM still registered from an earlier run
// is torn down first.
NEXT_STEP bring_up(DRIVER& driver);

#endif  // KELDRUN_DRIVER_BRING_UP_H_
