// The one line that every end of the process logs, with the program's log
// prefix: "Job end: status <n> (<meaning>); elapsed time <e> s; CPU time
// <c> s". The driver logs it for the ends it decides; the runtime logs it
// for those it takes itself (a busy slot lock, a quit or abort it carries
// out, a crash), from the job clock the driver names.
#ifndef KELDRUN_RUNTIME_JOB_END_H_
#define KELDRUN_RUNTIME_JOB_END_H_

#include <string>

// The line's text, without prefix and line feed.
std::string job_end_line(int status, const std::string& meaning,
                         double elapsed_time, double cpu_time);
// "temporary exit: the client starts the task again in <delay> s".
std::string temporary_exit_meaning(int delay);

// Names the seconds of elapsed job time and of CPU time the runtime's end
// lines report; null for none (0 is reported). The owner keeps them alive
// until it names others or null. Main thread.
void set_job_clock(const double* elapsed_time, const double* cpu_time);
// True when these are the seconds named now.
bool is_job_clock(const double* elapsed_time);

// Logs `line` unless an end line was logged already; true when it did.
bool log_job_end_line(const std::string& line);
// Logs the line for `status` and `meaning` with the named job clock, unless
// an end line was logged already. Main thread.
void log_job_end(int status, const std::string& meaning);
// The same for a crash, from the crash handler: only async-signal-safe
// calls, the local time from the offset remember_local_offset found.
void log_crash_job_end(int status);
// Notes the local time's offset from UTC for log_crash_job_end. Not in a
// signal handler.
void remember_local_offset();

// Back to no end line logged (tests).
void reset_job_end();

#endif  // KELDRUN_RUNTIME_JOB_END_H_
