// The ends of a monitoring pass as rows of one table: the operations each
// asks of the controller, in order, and the end it names. end_pass is the
// one function that carries a row out. Main thread.
#ifndef KELDRUN_DRIVER_PASS_ENDS_H_
#define KELDRUN_DRIVER_PASS_ENDS_H_

#include <vector>

#include "driver/driver.h"
#include "driver/next_step.h"

enum class END_OP {
  LAST_EXCHANGE,      // last_exchange_with_guest, unless the VM crashed
  LOG,                // each of the row's lines, then the caller's message
  RESTORE_PRIORITY,   // restore_vm_priority
  SCREENSHOT,         // take_screenshot
  CHECKPOINT,         // save_checkpoint (snapshot and state file)
  SAVE_OR_POWER_OFF,  // checkpoint and save_vm_state with save state on,
                      // power_off_vm otherwise
  POWER_OFF,          // power_off_vm
  TEAR_DOWN,          // tear_down_vm
  DIAGNOSTICS,        // dump_hypervisor_diagnostics(true)
  QUIET_DIAGNOSTICS,  // dump_hypervisor_diagnostics(false)
  EXIT_CODE,          // read_vm_exit_code; a non-zero code is the status
  OUTPUT_FILE,        // "output" for a job of the tolv data format
};

struct PASS_END {
  std::vector<END_OP> ops;         // carried out in this order
  std::vector<const char*> lines;  // what LOG writes, one line each
  NEXT_STEP end;                   // unless the caller gives its own
};

extern const PASS_END kLostVirtualBox;      // the poll failed
extern const PASS_END kClientQuit;          // quit or client heartbeat lost
extern const PASS_END kStopped;             // abort, guest heartbeat lost
extern const PASS_END kCompleted;           // completion trigger
extern const PASS_END kTemporaryExitAsked;  // temporary-exit trigger
extern const PASS_END kHostOutOfMemory;     // VM down, host memory short
extern const PASS_END kVmProcessDied;       // restart from the snapshot
extern const PASS_END kPrematureShutdown;   // VM down early or crashed
extern const PASS_END kVmExited;            // VM down after its duration
extern const PASS_END kGuestOutOfMemory;    // guest memory short
extern const PASS_END kUnmanageableVm;      // pause, resume or checkpoint
extern const PASS_END kDurationReached;     // fixed-duration job done

// What the client's request asks: kClientQuit for a quit or a client gone,
// else kStopped (an abort).
const PASS_END& client_end();

// Carries out `row`'s operations and returns its end; `message`, when not
// null, is logged after the row's lines. When a command was cut short for
// the client (vm/vbm_popen.h), client_end() is carried out instead of
// `row`. No command of the end is cut short.
NEXT_STEP end_pass(DRIVER& driver, const PASS_END& row,
                   const char* message = nullptr);
// The same with the end `end` instead of the row's.
NEXT_STEP end_pass_with(DRIVER& driver, const PASS_END& row,
                        const NEXT_STEP& end);

#endif  // KELDRUN_DRIVER_PASS_ENDS_H_
