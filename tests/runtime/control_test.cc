#include "runtime/control.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/signals.h"
#include "tests/runtime/channel_fixture.h"
#include "tests/support/manual_clock.h"
#include "util/clock.h"

namespace {

class CONTROL_TEST : public CHANNEL_TEST {
 protected:
  void SetUp() override {
    CHANNEL_TEST::SetUp();
    attach(SHMEM_BACKEND);
    runtime_state().options.obey_control_messages = 1;
  }

  // The client posts `text` on `box` and the timer takes it at its tick.
  bool deliver(MessageSlot& box, const char* text) {
    EXPECT_TRUE(post_message(box, text));
    return timer_tick();
  }
};

struct FLAGS_ROW {
  std::vector<const char*> messages;  // control_in, in order
  int suspended, quit, abort, reread;
};

TEST_F(CONTROL_TEST, ControlMessagesSetTheFlags) {
  const FLAGS_ROW rows[] = {
      {{"<suspend/>"}, 1, 0, 0, 0},
      {{"<suspend/>", "<resume/>"}, 0, 0, 0, 0},
      {{"<suspend/><resume/>"}, 0, 0, 0, 0},
      {{"<quit/>", "<resume/>"}, 0, 1, 0, 0},
      {{"<abort/>", "<suspend/>"}, 1, 0, 1, 0},
      {{"<quit/><abort/><reread_app_info/>"}, 0, 1, 1, 1},
      {{"<heartbeat/>"}, 0, 0, 0, 0},
  };
  for (const FLAGS_ROW& row : rows) {
    SCOPED_TRACE(row.messages[0]);
    runtime_status = RuntimeStatus();
    for (const char* text : row.messages) {
      EXPECT_TRUE(deliver(client->control_in, text));
    }
    EXPECT_EQ(runtime_status.suspended, row.suspended);
    EXPECT_EQ(runtime_status.quit_request, row.quit);
    EXPECT_EQ(runtime_status.abort_request, row.abort);
    EXPECT_EQ(runtime_status.reread_request, row.reread);
    EXPECT_EQ(client->control_in.full, 0);
  }
}

TEST_F(CONTROL_TEST, NetworkAvailableEndsARequest) {
  request_network();
  EXPECT_TRUE(network_unavailable());
  deliver(client->control_in, "<resume/>");
  EXPECT_TRUE(network_unavailable());
  deliver(client->control_in, "<network_available/>");
  EXPECT_FALSE(network_unavailable());
}

TEST_F(CONTROL_TEST, ControlIsIgnoredUnlessObeyed) {
  runtime_state().options.obey_control_messages = 0;
  deliver(client->control_in, "<suspend/>");
  EXPECT_EQ(runtime_status.suspended, 0);
  EXPECT_EQ(client->control_in.full, 1);
}

struct LIVENESS_ROW {
  const char* message;
  double wss, max_wss;
  int network_suspended;
};

TEST_F(CONTROL_TEST, LivenessMessages) {
  const LIVENESS_ROW rows[] = {
      {"<wss>1.5e9</wss><max_wss>2e9</max_wss>", 1.5e9, 2e9, 0},
      {"<wss>abc</wss><max_wss>inf</max_wss>", 7, 8, 0},
      {"<wss>1e999</wss><max_wss>nan</max_wss>", 7, 8, 0},
      {"<max_wss>4096</max_wss><suspend_network/>", 7, 4096, 1},
      {"<suspend_network>1</suspend_network>", 7, 8, 1},
      {"<suspend_network>0</suspend_network>", 7, 8, 0},
  };
  runtime_state().options.watch_client = 1;
  for (const LIVENESS_ROW& row : rows) {
    SCOPED_TRACE(row.message);
    runtime_status.wss = 7;
    runtime_status.max_wss = 8;
    deliver(client->liveness_in, row.message);
    EXPECT_EQ(runtime_status.wss, row.wss);
    EXPECT_EQ(runtime_status.max_wss, row.max_wss);
    EXPECT_EQ(runtime_status.network_suspended, row.network_suspended);
  }
  // The flag lasts only while the client repeats it.
  deliver(client->liveness_in, "<suspend_network/>");
  deliver(client->liveness_in, "<heartbeat/>");
  EXPECT_EQ(runtime_status.network_suspended, 0);
}

// Runs in a child, which the requested exit ends.
struct CHILD_ARGS {
  const char* inside;  // delivered inside a protected section
  const char* later;   // delivered after the section, or null
};

void quit_inside_protected_section(void* arg) {
  CHILD_ARGS& a = *static_cast<CHILD_ARGS*>(arg);
  runtime_state().options.act_on_control = 1;
  enter_protected_section();
  post_message(channel_block()->control_in, a.inside);  // as the client
  if (!timer_tick()) _exit(90);  // remembered, no exit yet
  if (timer_state().exit_requested) _exit(91);
  if (!a.later) {
    leave_protected_section();  // ends the process
    _exit(92);
  }
  timer_state().protected_depth = 0;
  post_message(channel_block()->control_in, a.later);
  if (timer_tick()) _exit(93);
  on_alarm_tick(SIGALRM);
  _exit(94);
}

TEST_F(CONTROL_TEST, QuitAndAbortWaitForTheProtectedSection) {
  struct ROW {
    const char* inside;
    const char* later;
    int status;
  } rows[] = {
      {"<quit/>", nullptr, 0},
      {"<abort/>", nullptr, 194},
      {"<quit/>", "<resume/>", 0},
      {"<abort/>", "<reread_app_info/>", 194},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.inside) + (row.later ? row.later : ""));
    CHILD_ARGS args = {row.inside, row.later};
    CHILD_RESULT result = run_in_child(quit_inside_protected_section, &args);
    EXPECT_EQ(result.status, row.status) << result.err;
  }
}

// A stop signal is a quit without a message: with act_on_control the
// runtime ends the process itself, after a protected section.
void stop_signal_acted_on(void* arg) {
  const bool inside = arg != nullptr;
  runtime_status.quit_request = 0;
  runtime_state().options.act_on_control = 1;
  install_stop_handlers();
  if (inside) enter_protected_section();
  raise(SIGTERM);
  if (inside) {
    if (!timer_tick()) _exit(90);
    if (timer_state().exit_requested) _exit(91);
    leave_protected_section();  // ends the process
    _exit(92);
  }
  if (timer_tick()) _exit(93);
  on_alarm_tick(SIGALRM);
  _exit(94);
}

TEST_F(CONTROL_TEST, StopSignalEndsTheProcessAsAQuitDoes) {
  int inside = 1;
  for (void* arg : {static_cast<void*>(nullptr), static_cast<void*>(&inside)}) {
    SCOPED_TRACE(arg ? "inside a protected section" : "outside");
    CHILD_RESULT result = run_in_child(stop_signal_acted_on, arg);
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

TEST_F(CONTROL_TEST, SuspendInsideProtectedSectionIsDeferred) {
  MANUAL_CLOCK clock;
  runtime_state().options.act_on_control = 1;
  enter_protected_section();
  enter_protected_section();
  deliver(client->control_in, "<suspend/>");
  EXPECT_EQ(runtime_status.suspended, 0);
  leave_protected_section();
  EXPECT_EQ(runtime_status.suspended, 0);
  // A resume before the section ends cancels the deferred suspend.
  deliver(client->control_in, "<resume/>");
  leave_protected_section();
  EXPECT_EQ(runtime_status.suspended, 0);
  EXPECT_EQ(clock.slept(), 0);
  leave_protected_section();  // not below 0
  EXPECT_EQ(timer_state().protected_depth, 0);
}

// A suspend that arrives while the section ends is either deferred and
// taken by leave_protected_section, or applied by the timer: never lost.
TEST_F(CONTROL_TEST, SuspendRacingTheEndOfAProtectedSectionIsNeverLost) {
  MANUAL_CLOCK clock;
  runtime_state().options.act_on_control = 1;
  int lost = 0;
  for (int i = 0; i < 2000; ++i) {
    runtime_status.suspended = 0;
    enter_protected_section();
    ASSERT_TRUE(post_message(client->control_in, "<suspend/>"));
    std::atomic<bool> go{false};
    bool seen = false;
    std::thread timer([&] {
      while (!go) std::this_thread::yield();
      timer_tick();
      for (long n = 0; n < 2000000L && !runtime_status.suspended; ++n) {
        std::this_thread::yield();
      }
      seen = runtime_status.suspended;
      handle_control_message("<resume/>");  // lets a parked main go on
    });
    go = true;
    // A varying head start for the timer, so both orders occur.
    for (volatile int spin = 0; spin < (i % 100) * 40; ++spin) {
    }
    leave_protected_section();  // parks while a deferred suspend holds
    timer.join();
    if (!seen || timer_state().suspend_deferred) ++lost;
  }
  EXPECT_EQ(lost, 0);
}

// The main thread, as the driver's loop does, keeps reading upload states
// under the control lock while the client suspends and resumes the task
// again and again; the alarm comes every millisecond. The test thread plays
// the client and the timer thread. A park while the main thread holds the
// lock would block the resume's tick for good.
constexpr int kSuspendResumePairs = 1000;
// Real seconds without a finished pair after which the child gives up.
constexpr int kStallSeconds = 60;

struct SUSPEND_RESUME_RUN {
  std::atomic<int> parks{0};        // park sleeps begun (the clock's hook)
  std::atomic<long> main_loops{0};  // upload_status_of calls done
  std::atomic<int> pairs{0};        // suspend/resume pairs completed
  std::atomic<bool> done{false};
};

// Polls `held` every millisecond; false after kStallSeconds.
template <typename PRED>
bool wait_real(PRED held) {
  for (long i = 0; i < kStallSeconds * 1000L; ++i) {
    if (held()) return true;
    poll(nullptr, 0, 1);
  }
  return false;
}

void play_client(SUSPEND_RESUME_RUN& run) {
  MessageSlot& control_in = channel_block()->control_in;
  for (int i = 0; i < kSuspendResumePairs; ++i) {
    const int parks = run.parks;
    if (!post_message(control_in, "<suspend/>")) _exit(81);
    timer_tick();
    if (!wait_real([&] { return run.parks > parks; })) _exit(82);
    if (!post_message(control_in, "<resume/>")) _exit(83);
    timer_tick();  // the lock is free, or this never returns
    const long loops = run.main_loops;
    if (!wait_real([&] { return run.main_loops > loops; })) _exit(84);
    ++run.pairs;
  }
  run.done = true;
}

void watch_for_a_stall(SUSPEND_RESUME_RUN& run) {
  int last = -1;
  while (!run.done) {
    for (int waited = 0; run.pairs == last && !run.done; ++waited) {
      if (waited > kStallSeconds * 10) {
        fprintf(stderr, "stalled after %d pairs\n", last);
        _exit(85);
      }
      poll(nullptr, 0, 100);
    }
    last = run.pairs;
  }
}

SUSPEND_RESUME_RUN suspend_resume_run;

// The park sleeps inside the alarm handler, so this clock allocates nothing
// and takes no lock: each sleep lets a millisecond of real time pass while
// the clock jumps ahead by the sleep.
std::atomic<long long> park_clock_micros{1433160000LL * 1000000};
double park_clock_now() { return park_clock_micros.load() / 1e6; }
void park_clock_sleep_micro(long microseconds) {
  ++suspend_resume_run.parks;
  poll(nullptr, 0, 1);
  park_clock_micros += microseconds;
}
void park_clock_sleep_whole(unsigned seconds) {
  park_clock_sleep_micro(seconds * 1000000L);
}

void suspend_and_resume_while_reading_uploads(void*) {
  SUSPEND_RESUME_RUN& run = suspend_resume_run;
  runtime_state().options.act_on_control = 1;
  record_main_thread();
  static SYSTEM_CLOCK park_clock;
  park_clock.now = park_clock_now;
  park_clock.sleep_whole = park_clock_sleep_whole;
  park_clock.sleep_micro = park_clock_sleep_micro;
  install_clock(&park_clock);

  // Only the main thread takes the alarm, as with the real timer thread.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  std::thread client(play_client, std::ref(run));
  std::thread watchdog(watch_for_a_stall, std::ref(run));
  struct sigaction action = {};
  action.sa_handler = on_alarm_tick;
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  struct itimerval every_ms = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_ms, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);

  while (!run.done) {
    upload_status_of("result.zip");
    ++run.main_loops;
  }
  pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  client.join();
  watchdog.join();
  _exit(run.pairs == kSuspendResumePairs ? 0 : 86);
}

TEST_F(CONTROL_TEST, MainThreadHoldingTheLockIsNeverParked) {
  CHILD_RESULT result =
      run_in_child(suspend_and_resume_while_reading_uploads, nullptr);
  EXPECT_EQ(result.status, 0) << result.err;
}

// A park the alarm left to the lock's release is taken there.
TEST_F(CONTROL_TEST, ParkDeferredWhileHoldingTheLockIsTakenAtRelease) {
  MANUAL_CLOCK clock;
  record_main_thread();
  runtime_state().options.act_on_control = 1;
  runtime_status.suspended = 1;
  std::thread resumer([&clock] {
    while (clock.slept() < 2) std::this_thread::yield();
    runtime_status.suspended = 0;
  });
  {
    std::lock_guard<CONTROL_LOCK> hold(control_lock());
    on_alarm_tick(SIGALRM);  // as if it came now
    EXPECT_EQ(clock.slept(), 0);
  }
  resumer.join();
  const double parked = clock.slept();
  EXPECT_GE(parked, 2);
  // Nothing is left over for the next release.
  runtime_status.suspended = 1;
  { std::lock_guard<CONTROL_LOCK> hold(control_lock()); }
  EXPECT_EQ(clock.slept(), parked);
}

TEST_F(CONTROL_TEST, CheckpointCountdown) {
  runtime_state().checkpoint_countdown = 3;
  run_ticks(29);
  EXPECT_FALSE(checkpoint_due());
  run_ticks(1);
  ASSERT_TRUE(checkpoint_due());
  EXPECT_EQ(timer_state().protected_depth, 1);
  run_ticks(50);  // the countdown waits while the checkpoint is due
  EXPECT_EQ(runtime_state().checkpoint_countdown, 0);
  runtime_state().init_data.wu_cpu_time = 40;
  timer_state().sampled_cpu = 2;
  EXPECT_EQ(checkpoint_done(), 0);
  EXPECT_EQ(timer_state().protected_depth, 0);
  EXPECT_FALSE(checkpoint_due());
  EXPECT_EQ(runtime_state().checkpoint_countdown, 300);
  EXPECT_EQ(runtime_state().last_checkpoint_cpu, 42);
  EXPECT_EQ(task_cpu_time(), 42);
}

TEST_F(CONTROL_TEST, CheckpointPeriod) {
  struct ROW {
    double init_period;
    int minimum, period;
  } rows[] = {
      {0, 0, 300},      {60.9, 0, 60},          {60, 120, 120},
      {600, 120, 600},  {-5, 0, 300},           {0.5, 0, 300},
      {NAN, 0, 300},    {NAN, 120, 120},        {1e300, 0, 300},
      {-1e300, 0, 300}, {2147483648.0, 0, 300}, {2147483647.5, 0, 2147483647}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.init_period);
    runtime_state().init_data.checkpoint_period = row.init_period;
    runtime_state().checkpoint_countdown = 100;
    raise_checkpoint_interval(row.minimum);
    EXPECT_EQ(checkpoint_period(), row.period);
    EXPECT_EQ(runtime_state().checkpoint_countdown,
              row.minimum > 100 ? row.minimum : 100);
  }
}

}  // namespace
