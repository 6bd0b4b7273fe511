// How the process ends, as the client sees it: the exit statuses, why an
// end happens, and the one line every end logs with the program's log
// prefix: "Job end: status <n> (<meaning>); elapsed time <e> s; CPU time
// <c> s". Every end is reported here once, whoever carries it out: the
// driver's ends and the runtime's own (a busy slot lock, a quit or abort it
// carries out, a crash). The driver installs a hook so that it sees each of
// them with its whole state.
#ifndef KELDRUN_RUNTIME_JOB_END_H_
#define KELDRUN_RUNTIME_JOB_END_H_

#include <cstddef>
#include <string>

#include "util/error_numbers.h"

// Exit statuses, beside 0, an error number, a VirtualBox result code and
// the status a guest or a VM ended with.
constexpr int STATUS_ACCELERATION_FAILED = ERR_EXEC;  // -148
constexpr int STATUS_STOPPED_EARLY = 194;  // abort, no heartbeat, early stop
constexpr int STATUS_DURATION_USED_UP = 197;
constexpr int STATUS_GUEST_OUT_OF_MEMORY = 205;

// Why the job ends, where the status alone does not tell it.
enum class END_REASON {
  BY_STATUS,       // an end the driver decided: the status says it
  VM_POWERED_OFF,  // the VM powered itself off (with status 0)
  TEMPORARY_EXIT,  // the client starts the task again after `delay`
  FINISHED,        // orvik_finish with no end reported before it
  CLIENT_QUIT,     // the runtime's own: a quit, stop signal or lost client
  CLIENT_ABORT,    // the runtime's own: the client's abort
  EXITED,          // runtime_exit with another status, none reported before
  CRASH,           // a fatal signal
};

struct JOB_END {
  END_REASON reason = END_REASON::BY_STATUS;
  int status = 0;  // the exit status; 0 for a temporary exit
  int delay = 0;   // TEMPORARY_EXIT: seconds before the client's retry
};

// The end runtime_exit reports when none was reported before it: with 0
// the client's quit or loss, with 194 its abort, else EXITED.
JOB_END runtime_exit_end(int status);

// The end line of `end` with the job clock, without prefix and line feed,
// into `buffer` (cut to `size`, always terminated); returns its length.
// Allocates nothing and calls only async-signal-safe functions, except
// for the error text of a BY_STATUS end with an unknown error number. The
// times are printed as "%.1f" prints them below 2^64 seconds.
size_t format_job_end_line(const JOB_END& end, double elapsed_time,
                           double cpu_time, char* buffer, size_t size);
// The same as a string.
std::string job_end_line(const JOB_END& end, double elapsed_time,
                         double cpu_time);
// Logs the end line of `end` with the job clock. Main thread.
void log_job_end_line(const JOB_END& end, double elapsed_time, double cpu_time);

// Who hears of every end: the driver, with its state as `context`.
struct END_HOOK {
  // Told of the first end of the process before the process ends; logs
  // the end line itself (log_job_end_line). Main thread, also inside the
  // alarm handler; never for a crash.
  void (*on_end)(const JOB_END& end, void* context) = nullptr;
  void* context = nullptr;
  // The job clock of a crash's end line, and of every end line without
  // `on_end`; null for none (0).
  const double* elapsed_time = nullptr;
  const double* cpu_time = nullptr;
};
// Installs `hook` in place of any other. Main thread.
void set_end_hook(const END_HOOK& hook);
// Back to no hook, when `context` is the installed hook's.
void clear_end_hook(const void* context);

// Reports the first end of the process: to the hook's `on_end`, or
// without one as an end line with the hook's job clock. Later ends are
// dropped: one end, one line. Main thread.
void report_end(const JOB_END& end);
// The same for a crash, from the crash handler: only async-signal-safe
// calls, the hook's job clock, the local time from the offset
// remember_local_offset found.
void report_crash_end(int status);
// Notes the local time's offset from UTC for report_crash_end. Not in a
// signal handler.
void remember_local_offset();

// Back to no end reported (tests).
void reset_job_end();

#endif  // KELDRUN_RUNTIME_JOB_END_H_
