// Result codes and exit statuses that several places of the driver give or
// interpret. VirtualBox's result codes are those of vm/vbm_popen.h, and
// bring_up_vm's RESULT_RETRY_LATER (-1000) is in vm/vbox_base.h.
#ifndef KELDRUN_DRIVER_CODES_H_
#define KELDRUN_DRIVER_CODES_H_

#include "util/error_numbers.h"
#include "vm/vbm_popen.h"

// A VM of this name was already running and would not power off.
constexpr int RESULT_ALREADY_RUNNING = ERR_NOT_EXITED;  // -149
// VM creation refused: the guest needs acceleration the host lacks.
constexpr int RESULT_NEEDS_ACCELERATION = ERR_INVALID_PARAM;  // -178

// Seconds before the client runs the task again after a temporary exit.
constexpr int kTemporaryExitDelay = 86400;

// Exit statuses.
constexpr int STATUS_ACCELERATION_FAILED = ERR_EXEC;  // -148
constexpr int STATUS_STOPPED_EARLY = 194;  // abort, no heartbeat, early stop
constexpr int STATUS_DURATION_USED_UP = 197;
constexpr int STATUS_GUEST_OUT_OF_MEMORY = 205;

#endif  // KELDRUN_DRIVER_CODES_H_
