// The crash handler: a fatal signal prints its name and a stack trace to
// standard error and ends the process with the crash exit status.
#ifndef KELDRUN_RUNTIME_SIGNALS_H_
#define KELDRUN_RUNTIME_SIGNALS_H_

// The status a crash ends the process with until runtime_exit stores the
// status it is about to exit with.
constexpr int kCrashExitStatus = 193;

// Writes the signal's line to standard error. SIGHUP and SIGPIPE then
// return; every other signal adds "Stack trace (N frames):" with at most 64
// symbolised frames and "\nExiting...\n", and ends the process at once
// (_exit, no exit handlers) with the crash exit status. Writes with
// write(2) only, never through stdio, since the signal may have come in the
// middle of a stdio call; any thread. Exported so that the client can find
// it in the program.
extern "C" void orvik_catch_signal(int signal);

// For SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS and SIGPIPE: a signal that
// is not ignored gets orvik_catch_signal as handler, its mask and flags
// kept. Always 0. Main thread, before other threads exist.
int install_crash_handlers();

// Stores the status the crash handler exits with. Any thread.
void set_crash_exit_status(int status);
int crash_exit_status();

// SIGTERM, SIGINT and SIGHUP ask for the stop the client's quit asks for:
// their handler only sets runtime_status.quit_request and notes the
// signal, and whoever acts on a quit carries it out, so a second signal
// while stopping changes nothing. SIGUSR1 and SIGUSR2 get a handler that
// does nothing: ignored, yet the programs the process starts get their
// default actions back at exec. A signal whose action was "ignore" stays
// ignored (nohup, a shell's background job). SA_RESTART, so no call fails
// for them. Main thread, once start-up has cleared the quit request.
void install_stop_handlers();

// Writes "Received SIGTERM: stopping as for the client's quit" (with the
// runtime's prefix) for a stop signal that came since the last call;
// nothing otherwise. True when it wrote the line. Main thread, never the
// handler.
bool log_stop_signal();

#endif  // KELDRUN_RUNTIME_SIGNALS_H_
