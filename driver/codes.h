// Result codes and exit statuses that several places of the driver give or
// interpret. VirtualBox's codes are the 32-bit values as signed numbers.
#ifndef KELDRUN_DRIVER_CODES_H_
#define KELDRUN_DRIVER_CODES_H_

#include "util/error_numbers.h"
#include "vm/vbm_popen.h"

// The VM environment needs cleaning up: retry the task later. Also what
// bring_up_vm gives when the client asked to stop before the start.
constexpr int RESULT_RETRY_LATER = -1000;
// bring_up_vm stopped after registration (--register_only).
constexpr int RESULT_REGISTERED_ONLY = ERR_FOPEN;  // -108
// A VM of this name was already running and would not power off.
constexpr int RESULT_ALREADY_RUNNING = ERR_NOT_EXITED;  // -149
// VM creation refused: the guest needs acceleration the host lacks.
constexpr int RESULT_NEEDS_ACCELERATION = ERR_INVALID_PARAM;  // -178

// Seconds before the client runs the task again after a temporary exit.
constexpr int TEMPORARY_EXIT_DELAY = 86400;

// Exit statuses.
constexpr int STATUS_ACCELERATION_FAILED = ERR_EXEC;  // -148
constexpr int STATUS_STOPPED_EARLY = 194;  // abort, no heartbeat, early stop
constexpr int STATUS_DURATION_USED_UP = 197;
constexpr int STATUS_GUEST_OUT_OF_MEMORY = 205;

// VirtualBox result codes.
constexpr int VBOX_SESSION_LOCKED = VBM_SESSION_LOCKED;            // 0x80BB0007
constexpr int VBOX_SERVICE_UNREACHABLE = VBM_SERVICE_UNREACHABLE;  // 0x80080005
constexpr int VBOX_SERVICE_GONE = VBM_SERVICE_GONE;                // 0x800706BA
// The Linux hosts' forms: the class is not registered (0x80040154), and
// the remote call failed (0x800706BE), which there means the service died.
constexpr int VBOX_CLASS_NOT_REGISTERED = VBM_SERVICE_NOT_REGISTERED;
constexpr int VBOX_CALL_FAILED = VBM_SERVICE_CALL_FAILED;

// True for the codes by which VirtualBox says its service went away.
inline bool is_service_crash(int result) { return vbm_service_gone(result); }

#endif  // KELDRUN_DRIVER_CODES_H_
