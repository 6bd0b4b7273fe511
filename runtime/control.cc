#include "runtime/control.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/job_end.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_state.h"
#include "runtime/runtime_status.h"
#include "runtime/timer.h"
#include "util/clock.h"
#include "util/procinfo.h"
#include "util/text.h"
#include "util/xml_text.h"

namespace {

constexpr int kHeartbeatTicks = 300;  // 30 seconds of 0.1-second ticks
constexpr int kClientProbeTicks = 100;
constexpr int kDefaultCheckpointPeriod = 300;

// The number right after `tag` when it converts whole and is finite.
bool number_after(const char* text, const char* tag, double& out) {
  const char* p = strstr(text, tag);
  if (!p) return false;
  p += strlen(tag);
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  double value = strtod(p, &end);
  // Text after the number is accepted: "<wss>12.5</wss>" gives 12.5. On failure `out` keeps its
  // old value.
  if (end == p || errno || !is_finite(value)) return false;
  out = value;
  return true;
}

}  // namespace

namespace {

// Main thread only: written around its own lock and unlock calls, read by
// the alarm handler on the same thread.
std::atomic<int> main_lock_depth{0};
// Set by the alarm handler, taken by the main thread's unlock.
std::atomic<bool> park_deferred{false};

}  // namespace

void CONTROL_LOCK::lock() {
  // Marked before waiting: an alarm between taking the mutex and marking
  // would park a holder.
  if (on_main_thread()) ++main_lock_depth;
  mutex.lock();
}

void CONTROL_LOCK::unlock() {
  // Released before the depth drops: an alarm in between still defers its park, and the test below
  // picks it up. In the other order it could park with the mutex held.
  mutex.unlock();
  if (!on_main_thread()) return;
  if (--main_lock_depth == 0 && park_deferred.exchange(false)) {
    park_while_suspended();
  }
}

CONTROL_LOCK& control_lock() {
  // Never destroyed: the timer thread may still take it while exit() runs.
  static CONTROL_LOCK* lock = new CONTROL_LOCK;
  return *lock;
}

void park_while_suspended() {
  if (!runtime_state().options.act_on_control) return;
  TIMER_STATE& ts = timer_state();
  if (!runtime_status.suspended || ts.protected_depth != 0) return;
  // Sleeping now could keep the lock from handle_control_message, which needs it to process
  // <resume/>, so the park is left to the outermost unlock.
  if (main_lock_depth > 0) {
    park_deferred = true;
    return;
  }
  while (runtime_status.suspended && ts.protected_depth == 0) {
    sleep_seconds(1);
  }
}

// Only records the request; the status is stored before the flag so that it is in place when the
// flag is seen.
void request_exit(int status) {
  timer_state().exit_status = status;
  timer_state().exit_requested = true;
}

bool handle_control_message(const char* message) {
  const RuntimeOptions& options = runtime_state().options;
  TIMER_STATE& ts = timer_state();
  std::unique_lock<CONTROL_LOCK> lock(control_lock());
  if (strstr(message, "<suspend/>")) {
    if (!options.act_on_control) {
      runtime_status.suspended = 1;
    } else if (ts.protected_depth > 0) {
      ts.suspend_deferred = true;
    } else {
      runtime_status.suspended = 1;
      ts.suspend_deferred = false;
      hold_while_suspended(false);
    }
  }
  if (strstr(message, "<resume/>")) {
    if (options.act_on_control) {
      if (runtime_status.suspended) {
        if (options.control_descendants) stop_or_continue_descendants(true);
      } else if (ts.suspend_deferred) {
        ts.suspend_deferred = false;
      }
    }
    runtime_status.suspended = 0;
  }
  if (runtime_status.quit_request || strstr(message, "<quit/>")) {
    runtime_status.quit_request = 1;
    if (ts.protected_depth == 0 && options.act_on_control) {
      lock.unlock();
      request_exit(0);
      return false;
    }
  }
  if (runtime_status.abort_request || strstr(message, "<abort/>")) {
    runtime_status.abort_request = 1;
    if (ts.protected_depth == 0 && options.act_on_control) {
      lock.unlock();
      request_exit(STATUS_STOPPED_EARLY);
      return false;
    }
  }
  if (strstr(message, "<reread_app_info/>")) runtime_status.reread_request = 1;
  if (strstr(message, "<network_available/>")) ts.network_available = true;
  return true;
}

void handle_liveness_message(const char* message) {
  // The client repeats suspend_network in every message while it lasts.
  runtime_status.network_suspended = 0;
  if (strstr(message, "<heartbeat/>")) {
    // A heartbeat at tick 1000 moves the deadline to 1300; without a client pid, client_gone()
    // reports true from tick 1301.
    runtime_state().heartbeat_deadline =
        timer_state().tick_count + kHeartbeatTicks;
  }
  double value = 0;
  if (number_after(message, "<wss>", value)) runtime_status.wss = value;
  if (number_after(message, "<max_wss>", value)) {
    runtime_status.max_wss = value;
  }
  bool flag = false;
  if (find_flag_value(message, "suspend_network", flag)) {
    runtime_status.network_suspended = flag ? 1 : 0;
  }
}

bool client_gone() {
  RUNTIME_STATE& rs = runtime_state();
  int tick = timer_state().tick_count;
  char prefix[256];
  int pid = rs.client_pid;
  // With a known pid the heartbeat deadline is not consulted, and the pid is probed only on ticks
  // divisible by 100.
  if (pid) {
    if (tick % kClientProbeTicks || pid_alive(pid)) return false;
    fprintf(stderr, "%s ORVIK client no longer exists - exiting\n",
            log_time_prefix(prefix, sizeof(prefix)));
    return true;
  }
  if (tick <= rs.heartbeat_deadline) return false;
  fprintf(stderr, "%s No heartbeat from client for 30 sec - exiting\n",
          log_time_prefix(prefix, sizeof(prefix)));
  return true;
}

// Stops the descendants but does not continue them; the <resume/> branch of handle_control_message
// does that.
void hold_while_suspended(bool wait) {
  if (runtime_state().options.control_descendants) {
    stop_or_continue_descendants(false);
  }
  while (wait && runtime_status.suspended) sleep_seconds(1);
}

// The larger of the client's period and the application's minimum: 60 and 600 give 600, while 0
// and 0 give the default 300.
int checkpoint_period() {
  double seconds = runtime_state().init_data.checkpoint_period;
  // NaN or a value beyond int cannot be converted; it counts as unset.
  int period = 0;
  // NaN fails both comparisons. The conversion truncates toward zero, so values just above
  // -2147483649 still fit an int.
  if (seconds > -2147483649.0 && seconds < 2147483648.0) {
    period = static_cast<int>(seconds);
  }
  int minimum = timer_state().min_checkpoint_period;
  if (minimum > period) period = minimum;
  return period > 0 ? period : kDefaultCheckpointPeriod;
}

void raise_checkpoint_interval(int seconds) {
  // Replaces the earlier minimum, even with a smaller one; only the running countdown is never
  // shortened. With 200 left, 600 raises it to 600 and 100 leaves it at 200.
  timer_state().min_checkpoint_period = seconds;
  RUNTIME_STATE& rs = runtime_state();
  if (seconds > rs.checkpoint_countdown) rs.checkpoint_countdown = seconds;
}

bool checkpoint_due() {
  if (!timer_state().checkpoint_is_due) return false;
  // A true result leaves the section open, so the caller must finish with checkpoint_done() or
  // suspend and quit stay deferred.
  enter_protected_section();
  return true;
}

int checkpoint_done() {
  RUNTIME_STATE& rs = runtime_state();
  double cpu = timer_state().sampled_cpu + rs.init_data.wu_cpu_time;
  rs.last_reported_cpu = cpu;
  rs.last_checkpoint_cpu = cpu;
  rs.checkpoint_countdown = checkpoint_period();
  // This may end the process or wait out a suspend, so the CPU figures and the countdown are
  // updated first.
  leave_protected_section();
  timer_state().checkpoint_is_due = false;
  return 0;
}

void enter_protected_section() { ++timer_state().protected_depth; }

void leave_protected_section() {
  TIMER_STATE& ts = timer_state();
  // Only this thread changes the depth, so the test and the store agree.
  int depth = ts.protected_depth;
  if (depth > 0) ts.protected_depth = --depth;
  if (depth || !runtime_state().options.act_on_control) return;
  if (runtime_status.no_heartbeat || runtime_status.quit_request) {
    runtime_exit(0);
  }
  if (runtime_status.abort_request) runtime_exit(STATUS_STOPPED_EARLY);
  std::unique_lock<CONTROL_LOCK> lock(control_lock());
  if (!ts.suspend_deferred) return;
  ts.suspend_deferred = false;
  runtime_status.suspended = 1;
  lock.unlock();
  hold_while_suspended(true);
}
