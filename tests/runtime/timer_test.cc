/*
 * Drives the runtime's timer tick by tick and checks what a tick does: watching for a lost client,
 * reporting, counting running time and calling back. A tick stands for 0.1 second, so time is
 * counted in ticks rather than waited for. Many tests call run_ticks in the test process and read
 * the shared state afterwards. Cases that end the process run in a child, whose exit status tells
 * how far it got; one of them starts the real thread.
 */
#include "runtime/timer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include "runtime/control.h"
#include "tests/runtime/channel_fixture.h"
#include "tests/support/manual_clock.h"

namespace {

// Tests start with a channel attached and the client watched. A lost client then only sets
// no_heartbeat; tests that expect an exit turn act_on_control on themselves.
class TIMER_TEST : public CHANNEL_TEST {
 protected:
  void SetUp() override {
    CHANNEL_TEST::SetUp();
    attach(SHMEM_BACKEND);
    runtime_state().options.watch_client = 1;
  }
};

const char kNoHeartbeatLines[] =
    "\\d\\d:\\d\\d:\\d\\d \\(\\d+\\): No heartbeat from client for 30 sec - "
    "exiting\n"
    "\\d\\d:\\d\\d:\\d\\d \\(\\d+\\): timer handler: client dead, exiting\n";

// 300 silent ticks are 30 seconds and still allowed; the loss has to show within the ten ticks
// after them.
TEST_F(TIMER_TEST, SilentClientIsNoticedAfter300Ticks) {
  STDERR_CAPTURE capture;
  run_ticks(300);
  EXPECT_EQ(runtime_status.no_heartbeat, 0);
  run_ticks(10);
  std::string err = capture.stop();
  EXPECT_EQ(runtime_status.no_heartbeat, 1);
  EXPECT_TRUE(std::regex_match(err, std::regex(kNoHeartbeatLines))) << err;
}

// A heartbeat sets the deadline to the tick that reads it plus 300. The last one in the loop is
// posted after 10 * 250 = 2500 ticks and read on tick 2501, hence 2801.
TEST_F(TIMER_TEST, HeartbeatsMoveTheDeadline) {
  for (int i = 0; i < 10; ++i) {
    run_ticks(250);
    ASSERT_TRUE(post_message(client->liveness_in, "<heartbeat/>"));
  }
  run_ticks(1);
  EXPECT_EQ(runtime_state().heartbeat_deadline, 2501 + 300);
  EXPECT_EQ(runtime_status.no_heartbeat, 0);
  runtime_state().options.watch_client = 0;  // nobody reads the heartbeat
  ASSERT_TRUE(post_message(client->liveness_in, "<heartbeat/>"));
  run_ticks(1000);
  EXPECT_EQ(runtime_status.no_heartbeat, 0);
  EXPECT_EQ(client->liveness_in.full, 1);
}

TEST_F(TIMER_TEST, EndedClientProcessIsNoticedAtTheNextHundredTicks) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  // Until waitpid collects it, the ended child is a zombie and its pid still exists.
  waitpid(pid, nullptr, 0);
  runtime_state().client_pid = pid;
  runtime_state().heartbeat_deadline = 0;  // heartbeats are not consulted
  STDERR_CAPTURE capture;
  run_ticks(99);
  EXPECT_EQ(runtime_status.no_heartbeat, 0);
  run_ticks(1);
  std::string err = capture.stop();
  EXPECT_EQ(runtime_status.no_heartbeat, 1);
  EXPECT_NE(err.find("): ORVIK client no longer exists - exiting\n"),
            std::string::npos)
      << err;
}

TEST_F(TIMER_TEST, LiveClientProcessNeedsNoHeartbeat) {
  runtime_state().client_pid = getpid();
  runtime_state().heartbeat_deadline = 0;
  run_ticks(1000);
  EXPECT_EQ(runtime_status.no_heartbeat, 0);
}

TEST_F(TIMER_TEST, LostClientAsksForAnExitWhenActingOnControl) {
  runtime_state().options.act_on_control = 1;
  STDERR_CAPTURE capture;
  run_ticks(309);
  EXPECT_FALSE(timer_tick());  // the thread ends itself here
  capture.stop();
  EXPECT_TRUE(timer_state().exit_requested);
  EXPECT_EQ(timer_state().exit_status, 0);
  EXPECT_EQ(runtime_status.no_heartbeat, 0);
}

// Lost inside a protected section: only the flag, and the exit comes when
// the section ends.
void lose_client_in_protected_section(void*) {
  runtime_state().options.act_on_control = 1;
  enter_protected_section();
  for (int i = 0; i < 310; ++i) {
    if (!timer_tick()) _exit(90);
  }
  // Each failed step has its own exit code. Status 0 has to come from leave_protected_section,
  // which must end the process before 92 is reached.
  if (!runtime_status.no_heartbeat || timer_state().exit_requested) _exit(91);
  leave_protected_section();
  _exit(92);
}

TEST_F(TIMER_TEST, LostClientInsideProtectedSectionExitsWhenItEnds) {
  CHILD_RESULT result = run_in_child(lose_client_in_protected_section, nullptr);
  EXPECT_EQ(result.status, 0) << result.err;
}

void alarm_after_exit_request(void*) {
  request_exit(194);
  on_alarm_tick(SIGALRM);
  _exit(93);
}

TEST_F(TIMER_TEST, AlarmCarriesOutTheRequestedExit) {
  CHILD_RESULT result = run_in_child(alarm_after_exit_request, nullptr);
  EXPECT_EQ(result.status, 194) << result.err;
}

TEST_F(TIMER_TEST, AlarmParksTheMainThreadOnlyOutsideProtectedSections) {
  MANUAL_CLOCK clock;
  runtime_state().options.act_on_control = 1;
  runtime_status.suspended = 1;
  enter_protected_section();
  on_alarm_tick(SIGALRM);
  EXPECT_EQ(clock.slept(), 0);
  EXPECT_GT(timer_state().sampled_cpu, 0);
  timer_state().protected_depth = 0;
  // Resume arrives while the handler sleeps: a tick callback cannot run
  // here, so a helper thread clears the flag after the first sleep.
  std::thread resumer([&clock] {
    while (clock.slept() < 3) std::this_thread::yield();
    runtime_status.suspended = 0;
  });
  // The handler sleeps one whole second at a time until suspended clears. This thread is held
  // inside it, so another one has to clear the flag.
  on_alarm_tick(SIGALRM);
  resumer.join();
  EXPECT_GE(clock.slept(), 3);
  EXPECT_EQ(clock.calls()[0], "sleep 1");
}

TEST_F(TIMER_TEST, RunningTimeStopsWhileSuspended) {
  run_ticks(50);
  runtime_status.suspended = 1;
  run_ticks(30);
  EXPECT_EQ(tick_count(), 80);
  EXPECT_DOUBLE_EQ(running_time(), 5.0);
}

TEST_F(TIMER_TEST, FinishSendsOneLastReportThenTheTimerIsQuiet) {
  runtime_state().options.report_status_by_timer = 1;
  runtime_state().initial_cpu = 7;
  runtime_state().finish_requested = true;
  run_ticks(1);
  EXPECT_TRUE(runtime_state().timer_stopped);
  EXPECT_EQ(client_take(client->status_out).find("<current_cpu_time>7.0"), 0u);
  // 400 ticks would be enough to declare the client lost, so the zeros show that a stopped timer
  // neither counts, watches nor reports.
  run_ticks(400);
  EXPECT_EQ(tick_count(), 0);
  EXPECT_EQ(runtime_status.no_heartbeat, 0);
  EXPECT_EQ(client->status_out.full, 0);
}

int callback_calls = 0;
void count_callback() { ++callback_calls; }

TEST_F(TIMER_TEST, TickCallbackRunsOncePerSecond) {
  callback_calls = 0;
  set_tick_callback(count_callback);
  // 35 ticks hold three full seconds; the half second left over gives no call.
  run_ticks(35);
  EXPECT_EQ(callback_calls, 3);
}

// The real thread on a manual clock: its 0.1-second sleeps pass at once.
// The upload status notice runs the heaviest tick work on its small stack.
void run_timer_thread_until_loss(void*) {
  MANUAL_CLOCK clock;
  if (start_timer_thread() != 0) _exit(94);
  for (long i = 0; i < 2000000000L && !runtime_status.no_heartbeat; ++i) {
    std::this_thread::yield();
  }
  if (!runtime_status.no_heartbeat) _exit(95);
  if (upload_status_of("x") != 3) _exit(96);
  if (!on_main_thread()) _exit(97);
  _exit(clock.calls().at(0) == "usleep 100000" ? 0 : 98);
}

TEST_F(TIMER_TEST, TimerThreadWatchesTheHeartbeat) {
  write_file("orvik_ufs_x", "<status>3</status>\n");
  // Set directly because an unwatched trickle_in is left in its slot. The notice is posted before
  // the fork, so the child's timer thread finds it waiting.
  trickle_state().trickle_in_watched = true;
  ASSERT_TRUE(post_message(client->trickle_in, "<upload_file_status/>"));
  CHILD_RESULT result = run_in_child(run_timer_thread_until_loss, nullptr);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("No heartbeat from client"), std::string::npos);
}

}  // namespace
