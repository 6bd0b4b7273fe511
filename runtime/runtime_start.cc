#include "runtime/runtime_start.h"

#include <sys/time.h>

#include <csignal>
#include <cstdio>

#include "runtime/channels.h"
#include "runtime/control.h"
#include "runtime/diagnostics.h"
#include "runtime/fork_worker.h"
#include "runtime/job_end.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_status.h"
#include "runtime/signals.h"
#include "runtime/timer.h"
#include "runtime/trickle.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/files.h"

namespace {

constexpr char kMmapFile[] = "orvik_mmap_file";
constexpr char kLockBusyReason[] =
    "Waiting to acquire slot directory lock.  Another instance may be "
    "running.";
constexpr char kNoInitData[] =
    "%s Can't open init data file - running in standalone mode\n";
constexpr char kBadInitData[] =
    "%s Can't parse init data file - running in standalone mode\n";
constexpr double kDefaultCheckpointPeriod = 300;  // seconds
constexpr long kAlarmMicroseconds = 100000;       // 0.1-second ticks

// Returns with the lock held, or ends the process.
void take_slot_lock() {
  WRITE_LOCK& lock = runtime_state().slot_lock;
  char prefix[256];
  int rc = lock.acquire(kSlotLockFile);
  if (rc == 0) return;
  fprintf(stderr, "%s Can't acquire lockfile (%d) - waiting %ds\n",
          log_time_prefix(prefix, sizeof(prefix)), rc, kLockRetryWait);
  sleep_seconds(kLockRetryWait);
  rc = lock.acquire(kSlotLockFile);
  if (rc == 0) return;
  fprintf(stderr, "%s Can't acquire lockfile (%d) - exiting\n",
          log_time_prefix(prefix, sizeof(prefix)), rc);
  // Also when the marker below cannot be written: the end is the same.
  JOB_END end;
  end.reason = END_REASON::TEMPORARY_EXIT;
  end.delay = kLockBusyDelay;
  report_end(end);
  orvik_temporary_exit(kLockBusyDelay, kLockBusyReason, false);
  // Not even the marker could be written. Running beside the other
  // instance would spoil the slot, so end all the same.
  runtime_exit(0);
}

void attach_channels() {
  RUNTIME_STATE& rs = runtime_state();
  char prefix[256];
  if (load_init_data() != 0) {
    rs.standalone = true;
    return;
  }
  if (rs.standalone) {
    fprintf(stderr, "%s Standalone mode, so not using shared memory.\n",
            log_time_prefix(prefix, sizeof(prefix)));
    return;
  }
  int key = rs.init_data.shm_key;
  int rc = key != -1 ? attach_shmem(key) : map_shared_file(kMmapFile);
  if (rc != 0) {
    drop_channels();
    fprintf(stderr,
            "%s Can't set up shared mem: %d. Will run in standalone mode.\n",
            log_time_prefix(prefix, sizeof(prefix)), -1);
    rs.standalone = true;
  }
}

int start_alarm() {
  struct sigaction action = {};
  action.sa_handler = on_alarm_tick;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  int rc = sigaction(SIGALRM, &action, nullptr);
  if (rc != 0) {
    perror("orvik start_timer_thread() sigaction");
    return rc;
  }
  struct itimerval interval = {};
  interval.it_value.tv_usec = kAlarmMicroseconds;
  interval.it_interval.tv_usec = kAlarmMicroseconds;
  rc = setitimer(ITIMER_REAL, &interval, nullptr);
  if (rc != 0) perror("orvik start_timer_thread() setitimer");
  return rc;
}

}  // namespace

int run_start_stages(const RuntimeOptions& options, START_STAGE stage) {
  RUNTIME_STATE& rs = runtime_state();
  rs.options = options;
  if (!diagnostics_started()) {
    int rc = start_diagnostics(kDefaultDiagnostics);
    if (rc != 0) return rc;
  }
  runtime_status.no_heartbeat = 0;
  runtime_status.suspended = 0;
  runtime_status.quit_request = 0;
  runtime_status.abort_request = 0;
  // From here a stop signal is a quit. A forked worker's supervisor keeps
  // the default actions: it has no quit of its own to carry out.
  if (stage == START_STAGE::ALL) install_stop_handlers();
  if (rs.options.owns_slot) take_slot_lock();
  attach_channels();
  // A trickle an earlier run left before the client took it is announced
  // again; the driver learns of it only when it sends the next one.
  trickle_up_waiting();

  const double cpu = rs.init_data.wu_cpu_time;
  rs.initial_cpu = cpu;
  rs.fraction_done = -1;
  rs.checkpoint_countdown = checkpoint_period();
  rs.last_reported_cpu = cpu;
  rs.last_checkpoint_cpu = cpu;
  if (rs.standalone) rs.options.watch_client = 0;
  rs.heartbeat_deadline = tick_count() + kHeartbeatTicks;
  if (stage == START_STAGE::UP_TO_HEARTBEAT_DEADLINE) return 0;

  int rc = start_timer_thread();
  if (rc != 0) return rc;
  return start_alarm();
}

int orvik_start_runtime(const RuntimeOptions& options) {
  // The flag of an earlier start decides, not the record passed in.
  if (runtime_state().options.fork_worker) return start_forked_worker();
  return run_start_stages(options, START_STAGE::ALL);
}

int load_init_data() {
  RUNTIME_STATE& rs = runtime_state();
  INIT_DATA& data = rs.init_data;
  char prefix[256];
  data.clear();
  data.checkpoint_period = kDefaultCheckpointPeriod;
  FILE* f =
      path_exists(kInitDataFile) ? fopen_retry(kInitDataFile, "r") : nullptr;
  int rc = 0;
  if (!f) {
    fprintf(stderr, kNoInitData, log_time_prefix(prefix, sizeof(prefix)));
    rc = ERR_FOPEN;
  } else {
    rc = parse_init_data_file(f, data);
    fclose(f);
    if (rc != 0) {
      fprintf(stderr, kBadInitData, log_time_prefix(prefix, sizeof(prefix)));
    }
  }
  // The timer thread reads these copies, never the record being rewritten.
  rs.client_pid = data.client_pid;
  rs.fraction_done_start = data.fraction_done_start;
  rs.fraction_done_end = data.fraction_done_end;
  return rc;
}

int copy_init_data(INIT_DATA& out) {
  out = runtime_state().init_data;
  return 0;
}

bool runtime_is_standalone() { return runtime_state().standalone; }
