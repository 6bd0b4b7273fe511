// Result codes that several places of the driver give or interpret.
// VirtualBox's result codes are those of vm/vbm_popen.h, bring_up_vm's own
// in vm/vbox_base.h, and the exit statuses in runtime/job_end.h.
#ifndef KELDRUN_DRIVER_CODES_H_
#define KELDRUN_DRIVER_CODES_H_

#include "runtime/job_end.h"
#include "util/error_numbers.h"
#include "vm/vbm_popen.h"

// A VM of this name was already running and would not power off.
constexpr int RESULT_ALREADY_RUNNING = ERR_NOT_EXITED;  // -149
// VM creation refused: the guest needs acceleration the host lacks.
constexpr int RESULT_NEEDS_ACCELERATION = ERR_INVALID_PARAM;  // -178

// Seconds before the client runs the task again after a temporary exit.
constexpr int kTemporaryExitDelay = 86400;

#endif  // KELDRUN_DRIVER_CODES_H_
