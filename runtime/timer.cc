/*
 * Runs two cooperating parties: a detached thread that calls timer_tick() about every 0.1 seconds,
 * and a SIGALRM handler for the main thread. They meet only through shared state: the handler
 * stores CPU samples that the thread reports, and the thread leaves exit requests that the handler
 * carries out. Each tick reads the mailboxes, then checks for a quit request, and every tenth tick
 * goes on to the once-per-second work. A false result travels from the step that asked for an exit
 * up to the thread's loop, which then ends.
 */
#include "runtime/timer.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "runtime/channels.h"
#include "runtime/control.h"
#include "runtime/graphics.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_state.h"
#include "runtime/runtime_status.h"
#include "runtime/status_report.h"
#include "runtime/trickle.h"
#include "util/clock.h"

namespace {

constexpr size_t kTimerStackSize = 32768;

pthread_t main_thread;
// Set after main_thread is stored, so on_main_thread() never compares against an unset id;
// pthread_t has no portable "none" value.
std::atomic<bool> main_thread_known{false};

void* timer_thread_main(void*) {
  // SIGALRM belongs to the main thread: its handler may park or end it.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  for (;;) {
    sleep_seconds(0.1);
    if (!timer_tick()) return nullptr;
  }
}

void report_cpu_by_timer() {
  RUNTIME_STATE& rs = runtime_state();
  double cpu = timer_state().sampled_cpu + rs.initial_cpu;
  rs.last_reported_cpu = cpu;
  send_timer_report(cpu, rs.last_checkpoint_cpu);
}

// Steps that run once per second. False when the timer thread is to end.
bool once_per_second() {
  RUNTIME_STATE& rs = runtime_state();
  TIMER_STATE& ts = timer_state();
  // The countdown stands still while a checkpoint is due. With 3 left, the third pass brings it to
  // 0 and sets the flag.
  if (!ts.checkpoint_is_due && --rs.checkpoint_countdown <= 0) {
    ts.checkpoint_is_due = true;
  }
  if (rs.options.watch_client && client_gone()) {
    char prefix[256];
    fprintf(stderr, "%s timer handler: client dead, exiting\n",
            log_time_prefix(prefix, sizeof(prefix)));
    // Inside a protected section, or when the runtime does not act on control itself, the loss is
    // only recorded in no_heartbeat and the rest of this second's steps still run.
    if (rs.options.act_on_control && ts.protected_depth == 0) {
      request_exit(0);
      return false;
    }
    runtime_status.no_heartbeat = 1;
  }
  if (rs.options.report_status_by_timer && !runtime_status.suspended) {
    report_cpu_by_timer();
  }
  post_trickle_notices();
  // Loaded once, so the null test and the call use the same pointer even if the driver changes it
  // in between.
  TICK_CALLBACK callback = ts.tick_callback;
  if (callback) callback();
  post_display_addresses();
  return true;
}

}  // namespace

TIMER_STATE& timer_state() {
  // Never destroyed: the timer thread may tick while exit() runs.
  static TIMER_STATE* state = new TIMER_STATE;
  return *state;
}

void reset_timer_state() {
  TIMER_STATE& ts = timer_state();
  ts.tick_count = 0;
  ts.running_ticks = 0;
  ts.checkpoint_is_due = false;
  ts.protected_depth = 0;
  ts.suspend_deferred = false;
  ts.exit_status = 0;
  ts.exit_requested = false;
  ts.want_network = false;
  ts.network_available = true;
  ts.bytes_sent = 0;
  ts.bytes_received = 0;
  ts.min_checkpoint_period = 0;
  ts.tick_callback = nullptr;
  ts.sampled_cpu = 0;
}

void record_main_thread() {
  main_thread = pthread_self();
  main_thread_known = true;
}

int start_timer_thread() {
  // Must come before pthread_create, so that the new thread already finds the main thread's id
  // recorded.
  record_main_thread();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kTimerStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, timer_thread_main, nullptr);
  pthread_attr_destroy(&attr);
  if (rc) {
    char prefix[256];
    fprintf(stderr, "%s start_timer_thread(): pthread_create(): %d",
            log_time_prefix(prefix, sizeof(prefix)), rc);
  }
  return rc;
}

bool on_main_thread() {
  return main_thread_known && pthread_equal(main_thread, pthread_self());
}

bool timer_tick() {
  RUNTIME_STATE& rs = runtime_state();
  TIMER_STATE& ts = timer_state();
  if (rs.timer_stopped) return true;
  // The closing report goes out even while suspended, and before timer_stopped is set. Later ticks
  // return true at once: the thread keeps sleeping and looping but does no more work.
  if (rs.finish_requested) {
    if (rs.options.report_status_by_timer) report_cpu_by_timer();
    rs.timer_stopped = true;
    return true;
  }
  int tick = ++ts.tick_count;
  if (!runtime_status.suspended) ++ts.running_ticks;
  ChannelBlock* block = channel_block();
  if (block) {
    char message[kMessageSize];
    if (rs.options.watch_client &&
        take_message(block->liveness_in, message, sizeof(message))) {
      handle_liveness_message(message);
    }
    if (trickle_state().trickle_in_watched &&
        take_message(block->trickle_in, message, sizeof(message))) {
      handle_trickle_in(message);
    }
    if (rs.options.obey_control_messages &&
        take_message(block->control_in, message, sizeof(message)) &&
        !handle_control_message(message)) {
      return false;
    }
  }
  // A stop signal sets the quit request without a message.
  if (rs.options.act_on_control && runtime_status.quit_request &&
      ts.protected_depth == 0) {
    request_exit(0);
    return false;
  }
  // Ticks 10, 20, 30 and so on get through, which makes one pass per second.
  if (tick % 10) return true;
  return once_per_second();
}

void sample_cpu_usage() {
  struct rusage usage;
  // On failure the previous sample stays in place.
  if (getrusage(RUSAGE_SELF, &usage)) return;
  timer_state().sampled_cpu =
      usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
      usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void on_alarm_tick(int) {
  int saved_errno = errno;
  TIMER_STATE& ts = timer_state();
  sample_cpu_usage();
  // Tested before parking, since a suspended main thread would otherwise park with the exit still
  // pending.
  if (ts.exit_requested) runtime_exit(ts.exit_status);
  park_while_suspended();
  errno = saved_errno;
}

int tick_count() { return timer_state().tick_count; }

// Counts ticks, not wall time: 50 ticks with 20 of them suspended give 30 * 0.1 = 3 seconds.
double running_time() { return timer_state().running_ticks * 0.1; }

double task_cpu_time() { return runtime_state().last_reported_cpu; }

void set_fraction_done(double fraction) {
  runtime_state().fraction_done = fraction;
}

void set_traffic_totals(double sent, double received) {
  timer_state().bytes_sent = sent;
  timer_state().bytes_received = received;
}

void set_tick_callback(TICK_CALLBACK callback) {
  timer_state().tick_callback = callback;
}

void request_network() {
  timer_state().want_network = true;
  timer_state().network_available = false;
}

bool network_unavailable() { return !timer_state().network_available; }

// Leaves network_available alone, so network_unavailable() can still be true after a release.
void release_network() { timer_state().want_network = false; }
