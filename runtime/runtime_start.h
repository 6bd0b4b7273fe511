// Start-up of the client runtime: the slot lock, the client's init data,
// the shared-memory channels, the timer thread and the 0.1-second alarm.
#ifndef KELDRUN_RUNTIME_RUNTIME_START_H_
#define KELDRUN_RUNTIME_RUNTIME_START_H_

#include "initdata/init_data.h"
#include "runtime/runtime_state.h"

constexpr int kLockRetryWait = 35;    // seconds before the second try
constexpr int kLockBusyDelay = 600;   // temporary-exit delay, seconds
constexpr int kHeartbeatTicks = 300;  // 30 seconds of 0.1-second ticks
constexpr int kDefaultDiagnostics = 0x227;

// Stores `options`, starts the diagnostics when nobody has, makes SIGTERM,
// SIGINT and SIGHUP a quit (install_stop_handlers), takes the slot
// lock (owns_slot; one retry after 35 seconds, then a temporary exit of 600
// seconds and status 0 - also when that marker cannot be written), loads
// the init data (standalone when that fails), attaches the channel block
// (standalone when that fails), then starts the timer thread and the
// SIGALRM interval timer of 0.1 seconds, also in standalone mode.
// 0, or the error of the diagnostics start, of the timer thread's creation
// (a pthread error number), or -1 when sigaction or setitimer fails.
// With fork_worker set in the options of an earlier start, it forks: the
// child starts again as the worker and returns; the parent supervises it
// and never returns. Main thread, once.
int orvik_start_runtime(const RuntimeOptions& options);

// Reloads the runtime's INIT_DATA from init_data.xml in the current
// directory: cleared first, checkpoint_period 300 when the file is
// missing. 0; ERR_FOPEN (-108) when the file is missing; the parse error
// otherwise. Prints its own message on failure. Main thread; the timer
// thread reads only the copies in RUNTIME_STATE (client_pid).
int load_init_data();

// Makes `out` a deep copy of the runtime's INIT_DATA. Always 0. Main
// thread.
int copy_init_data(INIT_DATA& out);

// True when there is no client: no init data or no shared memory.
bool runtime_is_standalone();

// How far a start goes: a forked worker's supervisor keeps its own clock,
// so it stops once the heartbeat deadline is set.
enum class START_STAGE {
  UP_TO_HEARTBEAT_DEADLINE,  // lock, init data, channels, bookkeeping
  ALL,                       // and the timer thread and the alarm
};

// The start up to `stage` with `options`, without the fork_worker check.
// Results as orvik_start_runtime. Main thread.
int run_start_stages(const RuntimeOptions& options, START_STAGE stage);

#endif  // KELDRUN_RUNTIME_RUNTIME_START_H_
