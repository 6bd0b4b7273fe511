// One monitoring pass: fourteen steps in a fixed order, each returning what
// happens next. A pass gathers its inputs once (the client's requests as a
// copy of runtime_status, the VM's state as last polled, the time it
// started) and the steps decide on them; the decisions that need only the
// state and the time are plain functions below. Main thread.
#ifndef KELDRUN_DRIVER_PASS_H_
#define KELDRUN_DRIVER_PASS_H_

#include <cstdint>

#include "driver/codes.h"
#include "driver/driver.h"
#include "driver/next_step.h"
#include "runtime/runtime_status.h"

constexpr double kLongestCountedPass = 60;    // seconds; longer counts 0
constexpr double kFirstHeartbeatCheck = 600;  // seconds of elapsed time
constexpr double kStatusBlockPeriod = 6000;   // seconds of elapsed time
constexpr int kExchangePeriod = 10;           // passes: CPU, trickles, uploads
constexpr double kTrafficPollPeriod = 600;    // passes
constexpr double kDefaultFraction = 0.001;
// The longest the poll step goes without asking VirtualBox for the VM's
// state, seconds: a change that neither the VM log nor the VM process shows
// is seen this late at worst. The one state known to come without a VM log
// line is "aborted" (or "aborted-saved"), which VirtualBox's service sets
// after the VM process died: the watch on that process sees it first.
constexpr double kSafetyPollInterval = 10;
// Polls, a second apart, of a VM reported down while its process runs.
constexpr int kDownConfirmPolls = 10;
// Restarts from the checkpoint snapshot after the VM process died, in a
// row, before such an end is final.
constexpr int32_t kCrashRestartsInARow = 1;
constexpr char kUnmanageable[] = "VM job unmanageable, restarting later.";

// The inputs of one pass.
struct PASS {
  RuntimeStatus client;   // runtime_status as the pass began
  double started_at = 0;  // monotonic clock, seconds
  bool exchange = false;  // CPU time, trickles and uploads due this pass
};

// The whole pass; GO_ON when the loop is to go on.
NEXT_STEP run_pass(DRIVER& driver);

// The steps, in the order run_pass takes them (the pass's start, gathering
// its inputs, is run_pass itself).
NEXT_STEP poll_step(DRIVER& driver, const PASS& pass);
NEXT_STEP graphics_step(DRIVER& driver, const PASS& pass);
NEXT_STEP quit_step(DRIVER& driver, const PASS& pass);
NEXT_STEP abort_step(DRIVER& driver, const PASS& pass);
NEXT_STEP heartbeat_step(DRIVER& driver, const PASS& pass);
NEXT_STEP completion_step(DRIVER& driver, const PASS& pass);
NEXT_STEP temporary_exit_step(DRIVER& driver, const PASS& pass);
NEXT_STEP vm_state_step(DRIVER& driver, const PASS& pass);
NEXT_STEP suspension_step(DRIVER& driver, const PASS& pass);
NEXT_STEP network_switch_step(DRIVER& driver, const PASS& pass);
NEXT_STEP traffic_step(DRIVER& driver, const PASS& pass);
NEXT_STEP traffic_report_step(DRIVER& driver, const PASS& pass);
NEXT_STEP pacing_step(DRIVER& driver, const PASS& pass);

// The running-only work of the suspension step: guest exchange, progress,
// status block, checkpoint, timed trickle, preferences, duration end.
NEXT_STEP running_work(DRIVER& driver, const PASS& pass);
// fraction_done from the job clock or the guest's progress file.
void update_progress(DRIVER& driver);
// The CPU time and progress of this moment, read before an end takes the
// VM away; the state file keeps the CPU time when it holds a checkpoint
// (one without CPU time would make a restart restore a snapshot).
void take_last_readings(DRIVER& driver);
// A checkpoint when the runtime says one is due.
NEXT_STEP checkpoint_step(DRIVER& driver);
// A VM reported down (not stuck) while its VM process still runs is polled
// again until the process has ended, a poll shows it up, or
// kDownConfirmPolls polls agree that it is down.
void confirm_vm_down(VBOX_BASE& vm);
// True when the VM process died ("aborted", not guru meditation) in a job
// with a checkpoint snapshot and fewer than kCrashRestartsInARow restarts
// in a row before: the count, one higher, is then in the state file (a
// count that cannot be written gives false).
bool restart_after_crash(DRIVER& driver);
// Re-reads the preferences when the client asked for it.
void preference_step(DRIVER& driver);
// The CPU cap and the network cap from the preferences.
void apply_throttles(const INIT_DATA& init_data, VBOX_BASE& vm);
// Snapshot of the running VM; when it is taken, the state file with the
// CPU time read now and, when that is written, the runtime's
// checkpoint_done. 0, or the snapshot's or the state file's error.
int save_checkpoint(DRIVER& driver);
// VBOX_CHECKPOINT::save with these times and the ports the VM has (VM
// creation may have picked them before the hand-over); a failure is logged
// with its error. Its result. The port files are left alone: only the
// hand-over, which knows the ports are in use, publishes them.
int save_state_file(DRIVER& driver, double elapsed_time, double cpu_time);

// Decisions on state and time alone.
// What the poll step knows before it asks VirtualBox for the VM's state.
struct POLL_INPUTS {
  bool polled = false;            // it has asked before
  double polled_at = 0;           // when it last asked; monotonic clock
  bool may_have_changed = false;  // VBOX_BASE::vm_state_may_have_changed
  bool process_gone = false;      // the confirmed VM process has ended
};
// True when the answer may differ from the last one: nothing asked yet, a
// sign of a change, a VM process gone, or kSafetyPollInterval passed.
bool vm_poll_due(const POLL_INPUTS& in, double now);
// Every periodic step asks this: true once `period` has passed since
// `since`, both in one unit (seconds of job time, or passes). Each step
// keeps its own `since`.
bool period_elapsed(double now, double since, double period);
bool heartbeat_check_due(const DRIVER_STATE& state, double minimum_interval);
bool checkpoint_interval_reached(const DRIVER_STATE& state,
                                 bool disable_automatic_checkpoints);
bool status_block_due(const DRIVER_STATE& state);
// Counts one pass for the traffic poll; true on every 600th.
bool count_traffic_poll(DRIVER_STATE& state);
// True on the passes that read the CPU time and exchange with the guest:
// every tenth pass by number, so a pass skipped while suspended is not
// made up.
bool exchange_due(DRIVER_STATE& state);
// Percent for set_cpu_cap: 0 means 100, below 1 becomes 1.
int32_t cpu_cap_percent(double cpu_usage_limit);
// True with the kilobytes per second for set_network_cap: the upload
// limit, or the download limit when that is lower or the only one; false
// (cap left alone) when neither is set.
bool network_cap_kilobytes(double max_up, double max_down, int32_t& cap);
// The larger of the client's period and the job's minimum.
double checkpoint_interval_for(double checkpoint_period,
                               double minimum_checkpoint_interval);
// Progress from the job clock; 1 at most.
double duration_fraction(double elapsed_time, double job_duration);

struct PACING {
  double sleep = 0;      // seconds to sleep; 0 = none
  double increment = 0;  // seconds the job clock grows when running
};
// The rest of the second and the job time a pass of `started_at` to `now`
// counts (a pass outside 0..60 seconds counts 0).
PACING pace_pass(double started_at, double now);

#endif  // KELDRUN_DRIVER_PASS_H_
