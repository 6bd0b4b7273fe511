// How the process ends under the client runtime: a finish with a result
// status, a temporary exit that asks the client to run the task again
// later, and the common exit path both end in. Each reports its end
// (report_end, runtime/job_end.h) unless one was reported before. Also the
// runtime's log line prefix.
#ifndef KELDRUN_RUNTIME_RUNTIME_EXIT_H_
#define KELDRUN_RUNTIME_RUNTIME_EXIT_H_

#include <cstddef>

// Prints "<prefix> called orvik_finish(<status>)", lets the timer thread
// send its last report (2 seconds), writes orvik_finish_called when the
// runtime owns the slot ("<status>\n", then with a message "<message>\n"
// and "notice\n" or "\n"), and ends through runtime_exit. Main thread.
[[noreturn]] void orvik_finish(int status);
[[noreturn]] void orvik_finish(int status, const char* message, bool notice);

// Writes orvik_temporary_exit ("<delay>\n", then with a reason
// "<reason>\n" and, with `notice`, "notice\n") whatever owns_slot says, and
// ends through runtime_exit with status 0. Both markers are written
// through a temporary file and a rename, so they are whole or absent.
// Returns ERR_FOPEN (-108) only, when the file cannot be written. Main
// thread.
int orvik_temporary_exit(int delay, const char* reason, bool notice);

// Releases the slot lock when owned and held, terminates the descendants
// with control_descendants, marks the diagnostics finished, flushes every
// stream, makes `status` the crash exit status, and calls exit(status).
// Main thread (also reached from the SIGALRM handler on it).
[[noreturn]] void runtime_exit(int status);

// "<%H:%M:%S local time> (<pid>):" into `buffer`, cut to `size`; when a
// step fails one of "time() failed", "localtime() failed", "strftime()
// failed", "sprintf() failed" instead. Returns `buffer`. Any thread.
char* log_time_prefix(char* buffer, size_t size);

#endif  // KELDRUN_RUNTIME_RUNTIME_EXIT_H_
