/*
 * Sends status reports on each backend and compares the text that the client side finds in its
 * status_out slot. The slot holds one report: client_take empties it, and a send before that fails
 * with ERR_WRITE, so the tests alternate sending and taking. Direct calls play the driver, while
 * the timer tests set the runtime state and call run_ticks, where ten ticks bring one report.
 */
#include "runtime/status_report.h"

#include <string>

#include "tests/runtime/channel_fixture.h"
#include "tests/support/manual_clock.h"
#include "util/clock.h"
#include "util/error_numbers.h"

namespace {

using STATUS_REPORT_TEST = BACKEND_TEST;

TEST_P(STATUS_REPORT_TEST, DriverReportsInBothForms) {
  EXPECT_EQ(send_status_report(12.5, 10, 0.25, 4242, 1000, 2000.5), 0);
  EXPECT_EQ(client_take(client->status_out),
            "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
            "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
            "<fraction_done>2.500000e-01</fraction_done>\n"
            "<other_pid>4242</other_pid>\n"
            "<bytes_sent>1000.000000</bytes_sent>\n"
            "<bytes_received>2000.500000</bytes_received>\n");
  // The process id and the traffic are left out when not given, but a fraction of -1 is sent as it
  // stands.
  EXPECT_EQ(send_status_report(0, 0, -1), 0);
  EXPECT_EQ(client_take(client->status_out),
            "<current_cpu_time>0.000000e+00</current_cpu_time>\n"
            "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
            "<fraction_done>-1.000000e+00</fraction_done>\n");
  // Each zero field is dropped by itself: no process id and no bytes sent, yet the 3 bytes
  // received go out.
  EXPECT_EQ(send_status_report(1, 1, 1, 0, 0, 3), 0);
  EXPECT_EQ(client_take(client->status_out),
            "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
            "<checkpoint_cpu_time>1.000000e+00</checkpoint_cpu_time>\n"
            "<fraction_done>1.000000e+00</fraction_done>\n"
            "<bytes_received>3.000000</bytes_received>\n");
}

// The report of an end waits a little for the client to take the report
// before it, and gives up when the client does not.
TEST_P(STATUS_REPORT_TEST, LastReportWaitsForTheClientToTakeTheOneBefore) {
  MANUAL_CLOCK clock;
  int sleeps = 0;
  // The client empties the slot during the third sleep, so the next try succeeds and the count
  // stays at 3.
  clock.before_each_sleep([&] {
    if (++sleeps == 3) client_take(client->status_out);
  });
  ASSERT_EQ(send_status_report(1, 0, 0.5), 0);
  EXPECT_EQ(send_last_status_report(7.5, 2, 0.75, 0, 0), 0);
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(client_take(client->status_out),
            "<current_cpu_time>7.500000e+00</current_cpu_time>\n"
            "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
            "<fraction_done>7.500000e-01</fraction_done>\n");

  // A wall clock stepped ahead during the wait does not end it.
  sleeps = 0;
  // This hook also stays for the last part, where sleeps restarts at -1000 so that the wait ends
  // before the count comes to 1 or 3.
  clock.before_each_sleep([&] {
    if (++sleeps == 1) clock.step_wall_clock(2 * 3600);
    if (sleeps == 3) client_take(client->status_out);
  });
  ASSERT_EQ(send_status_report(1, 0, 0.5), 0);
  EXPECT_EQ(send_last_status_report(7.5, 2, 0.75, 0, 0), 0);
  EXPECT_EQ(sleeps, 3);
  // Empties the slot, or the first send of the next part would fail.
  client_take(client->status_out);

  // A client that takes nothing costs the wait, and the report is lost.
  sleeps = -1000;
  ASSERT_EQ(send_status_report(1, 0, 0.5), 0);
  const double before = monotonic_seconds();
  EXPECT_EQ(send_last_status_report(8, 2, 0.8, 0, 0), ERR_WRITE);
  // Measured on the monotonic clock, the one that a wall clock step does not move.
  EXPECT_GE(monotonic_seconds() - before, kLastReportWait);
  EXPECT_LE(monotonic_seconds() - before, kLastReportWait + 1);
}

TEST_P(STATUS_REPORT_TEST, SecondReportBeforeTheClientReadsFails) {
  EXPECT_EQ(send_status_report(1, 0, 0.5), 0);
  EXPECT_EQ(send_status_report(2, 0, 0.5), ERR_WRITE);
  // 18 is the length of "<current_cpu_time>", so the value right after the tag is still that of
  // the first report; the failed one did not overwrite it.
  EXPECT_EQ(client_take(client->status_out).find("1.000000e+00"), 18u);
  EXPECT_EQ(send_status_report(3, 0, 0.5), 0);
}

TEST_P(STATUS_REPORT_TEST, StandaloneSendsNothing) {
  runtime_state().standalone = true;
  EXPECT_EQ(send_status_report(1, 0, 0.5), 0);
  EXPECT_EQ(client->status_out.full, 0);
  drop_channels();
  runtime_state().standalone = false;
  // Standalone is off again, so here the dropped channels alone make the call return 0 without
  // sending.
  EXPECT_EQ(send_status_report(1, 0, 0.5), 0);
}

TEST_P(STATUS_REPORT_TEST, TimerReportsOncePerSecondWhileRunning) {
  RUNTIME_STATE& rs = runtime_state();
  rs.options.report_status_by_timer = 1;
  rs.initial_cpu = 100;
  rs.last_checkpoint_cpu = 90;
  // The reported time is the initial CPU time plus the sample: 100 + 2 = 102.
  timer_state().sampled_cpu = 2;
  run_ticks(9);
  EXPECT_EQ(client->status_out.full, 0);
  run_ticks(1);
  EXPECT_EQ(client_take(client->status_out),
            "<current_cpu_time>1.020000e+02</current_cpu_time>\n"
            "<checkpoint_cpu_time>9.000000e+01</checkpoint_cpu_time>\n");
  EXPECT_EQ(task_cpu_time(), 102);

  rs.fraction_done_start = 0.2;
  rs.fraction_done_end = 0.6;
  // Scaled into the range from start to end: 0.2 + 0.5 * (0.6 - 0.2) = 0.4, the fraction in the
  // report below.
  set_fraction_done(0.5);
  request_network();
  set_traffic_totals(10, 20);
  run_ticks(10);
  EXPECT_EQ(client_take(client->status_out),
            "<current_cpu_time>1.020000e+02</current_cpu_time>\n"
            "<checkpoint_cpu_time>9.000000e+01</checkpoint_cpu_time>\n"
            "<want_network>1</want_network>\n"
            "<fraction_done>4.000000e-01</fraction_done>\n"
            "<bytes_sent>10.000000</bytes_sent>\n"
            "<bytes_received>20.000000</bytes_received>\n");

  release_network();
  runtime_status.suspended = 1;
  // Enough ticks for one report, and the slot was emptied above, so only the suspension keeps it
  // empty.
  run_ticks(10);
  EXPECT_EQ(client->status_out.full, 0);
}

TEST_P(STATUS_REPORT_TEST, DriverReportsAloneWithoutTheTimerOption) {
  // Time for ten reports, with report_status_by_timer left unset.
  run_ticks(100);
  EXPECT_EQ(client->status_out.full, 0);
}

INSTANTIATE_BACKENDS(STATUS_REPORT_TEST);

}  // namespace
