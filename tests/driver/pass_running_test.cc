// The work of passes that go on: pacing and the job clock, suspension,
// checkpoints, the status block, traffic, preferences and the guest exchange
// every 10th pass.
#include <gtest/gtest.h>

#include <string>

#include "driver/pass.h"
#include "job/port_files.h"
#include "runtime/runtime_status.h"
#include "runtime/timer.h"
#include "tests/driver/pass_fixture.h"
#include "tests/support/state_file.h"
#include "util/files.h"

namespace {

class PASS_RUNNING_TEST : public PASS_TEST {};

TEST_F(PASS_RUNNING_TEST, PacingAndTheJobClock) {
  struct ROW {
    double took;     // seconds the pass's work takes
    double slept;    // seconds the pass sleeps afterwards
    double elapsed;  // job time added
  } rows[] = {{0, 1, 1}, {0.25, 0.75, 1}, {3, 0, 3}, {90, 1, 1}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.took);
    double took = row.took;
    vm.script.on_call = [&](const std::string& name) {
      if (name == "poll_vm(true)") clock.advance(took);
    };
    vm.vm_state_may_have_changed = true;  // each pass polls
    double before_sleep = clock.slept();
    double before = driver.state.elapsed_time;
    pass();
    EXPECT_NEAR(clock.slept() - before_sleep, row.slept, 1e-9);
    EXPECT_NEAR(driver.state.elapsed_time - before, row.elapsed, 1e-9);
  }
}

TEST_F(PASS_RUNNING_TEST, SuspendedJobPausesOnceAndDoesNoRunningWork) {
  // poll_vm leaves is_paused to pause_vm and resume_vm.
  vm.script.poll_states.clear();
  vm.script.up_when_polled = true;
  runtime_status.suspended = 1;
  vm.enable_network = true;
  vm.trickle_trigger_files = {"results"};
  write_file("shared/results", "text");
  driver.state.pass_count = 9;  // the next pass would exchange
  driver.state.elapsed_time = 100;
  timer_state().checkpoint_is_due = true;
  std::string calls;
  for (int i = 0; i < 3; i++) {
    runtime_status.network_suspended = i == 1;
    ASSERT_EQ(describe(pass()), "go_on 0 86400");
    calls += vm.calls + "|";
  }
  EXPECT_EQ(calls,
            "poll_vm(true) pause_vm|"
            "poll_vm(true) set_network_enabled(false)|"
            "poll_vm(true) set_network_enabled(true)|");
  EXPECT_EQ(driver.state.elapsed_time, 100);
  EXPECT_EQ(read_file("shared/results"), "text");

  runtime_status.suspended = 0;
  pass();
  EXPECT_EQ(vm.calls,
            "poll_vm(true) resume_vm take_checkpoint_snapshot "
            "read_vm_cpu_time");
  EXPECT_EQ(driver.state.elapsed_time, 101);
}

TEST_F(PASS_RUNNING_TEST, FirstCheckpointAfterTheIntervalPlusTheOffset) {
  write_file("init_data.xml",
             "<app_init_data>\n<checkpoint_period>60</checkpoint_period>\n"
             "</app_init_data>\n");
  runtime_status.reread_request = 1;
  driver.state.checkpoint_offset = 120;
  double snapshot_at = -1;
  vm.script.on_call = [&](const std::string& name) {
    if (name == "take_checkpoint_snapshot" && snapshot_at < 0) {
      snapshot_at = driver.state.elapsed_time;
    }
  };
  timer_state().checkpoint_is_due = true;
  pass();  // elapsed 0: against the offset alone
  EXPECT_TRUE(
      logged("Setting checkpoint interval to 600 seconds. (Higher value of "
             "(Preference: 60 seconds) or (Vbox_job.xml: 600 seconds))"));
  EXPECT_EQ(runtime_status.reread_request, 0);
  EXPECT_EQ(snapshot_at, -1);
  driver.state.elapsed_time = 715;
  for (int i = 0; i < 10 && snapshot_at < 0; i++) pass();
  EXPECT_EQ(snapshot_at, 720);
  EXPECT_EQ(driver.state.checkpoint_offset, 0);
  EXPECT_EQ(driver.state.checkpoint_elapsed_time, 720);
  EXPECT_FALSE(timer_state().checkpoint_is_due);
  EXPECT_EQ(read_state("vbox_checkpoint.xml").elapsed_time, 720);
}

// A plain save of the state file publishes no port: one before the
// hand-over would fix the port files at ports not yet chosen.
TEST_F(PASS_RUNNING_TEST, SavesKeepTheVmsPortsAndPublishNone) {
  // Before the hand-over (a first run) the record still has no ports; the
  // ones VM creation picked are the VM's.
  vm.pf_host_port = 8080;
  vm.remote_desktop_port = 5901;
  ASSERT_EQ(save_state_file(driver, 5, 1), 0);
  EXPECT_EQ(read_file("vbox_checkpoint.xml"),
            state_file_with(5, 1, 8080, 5901));
  ASSERT_EQ(save_checkpoint(driver), 0);
  VBOX_CHECKPOINT saved = read_state("vbox_checkpoint.xml");
  EXPECT_EQ(saved.webapi_port, 8080);
  EXPECT_EQ(saved.remote_desktop_port, 5901);
  // Only the hand-over publishes them: a port file written now would
  // stand for good, the hand-over writing none that exists.
  EXPECT_FALSE(path_exists(kWebApiPortFile.path));
  EXPECT_FALSE(path_exists(kRemoteDesktopPortFile.path));
}

// Only 500 - 100 = 400 of the 600 seconds have gone by. The due flag has to survive the refusal,
// or the request would be lost.
TEST_F(PASS_RUNNING_TEST, DueCheckpointWaitsForTheInterval) {
  driver.state.checkpoint_interval = 600;
  driver.state.checkpoint_elapsed_time = 100;
  driver.state.elapsed_time = 500;
  timer_state().checkpoint_is_due = true;
  pass();
  EXPECT_EQ(vm.calls, "poll_vm(true)");
  EXPECT_TRUE(timer_state().checkpoint_is_due);  // asked again next pass
  // No protected section is entered for a checkpoint not taken.
  EXPECT_EQ(timer_state().protected_depth, 0);
}

TEST_F(PASS_RUNNING_TEST, StatusBlockAt6000Seconds) {
  vm.job_duration = 7200;
  driver.init_data.global_prefs.daily_xfer_limit_mb = 10;
  driver.state.elapsed_time = 5999;
  driver.state.current_cpu_time = 12.5;
  pass();
  EXPECT_EQ(vm.calls, "poll_vm(true)");
  pass();  // nothing changed: no poll
  EXPECT_EQ(vm.calls, "status_report_hook");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Status Report: Job Duration: '7200.000000'",
                     "Status Report: Elapsed Time: '6000.000000'",
                     "Status Report: CPU Time: '12.500000'",
                     "Status Report: Network Bytes Sent (Total): '0.000000'",
                     "Status Report: Network Bytes Received (Total): "
                     "'0.000000'"}));
  EXPECT_EQ(driver.state.status_reported_at, 6000);
}

TEST_F(PASS_RUNNING_TEST, TrafficTotalsOnThe600thCountedPass) {
  driver.init_data.global_prefs.daily_xfer_limit_mb = 10;
  vm.enable_network = true;
  vm.script.bytes_sent = 5000;
  vm.script.bytes_received = 7000;
  driver.state.traffic_passes = 598;  // two passes before the poll
  pass();
  EXPECT_EQ(vm.calls, "poll_vm(true)");
  pass();
  EXPECT_EQ(vm.calls, "read_bytes_sent read_bytes_received");
  EXPECT_EQ(driver.state.bytes_sent, 5000);
  EXPECT_EQ(driver.state.bytes_received, 7000);
  EXPECT_EQ(driver.state.traffic_polled_at, 600);
  EXPECT_FALSE(driver.state.traffic_report_pending);  // report accepted
}

TEST_F(PASS_RUNNING_TEST, PreferenceChangeAppliesTheThrottles) {
  write_file("init_data.xml",
             "<app_init_data>\n<global_preferences>\n"
             "<max_bytes_sec_up>0</max_bytes_sec_up>\n"
             "<max_bytes_sec_down>102400</max_bytes_sec_down>\n"
             "<cpu_usage_limit>0</cpu_usage_limit>\n"
             "</global_preferences>\n</app_init_data>\n");
  runtime_status.reread_request = 1;
  pass();
  EXPECT_EQ(vm.calls, "poll_vm(true) set_cpu_cap(100) set_network_cap(100)");
  EXPECT_TRUE(logged("Preference change detected"));
  pass();  // after the caps
  EXPECT_EQ(vm.calls, "poll_vm(true)");
  pass();
  EXPECT_EQ(vm.calls, "");
}

TEST_F(PASS_RUNNING_TEST, EveryTenthPassReadsCpuTimeAndExchanges) {
  vm.script.cpu_time = 40;
  driver.state.cpu_time_at_start = 100;
  vm.trickle_trigger_files = {"results"};
  write_file("shared/results", "text");
  driver.state.pass_count = 8;
  pass();
  EXPECT_EQ(vm.calls, "poll_vm(true)");
  EXPECT_EQ(read_file("shared/results"), "text");
  pass();
  EXPECT_EQ(vm.calls, "read_vm_cpu_time");
  EXPECT_EQ(driver.state.current_cpu_time, 140);
  EXPECT_FALSE(path_exists("shared/results"));
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>results</variety>\ntext");
}

// Suspended passes are counted too. Pass 10 is lost to the suspension, and its exchange is not
// made up for at 11 but waits for 20.
TEST_F(PASS_RUNNING_TEST, ExchangeSkippedWhileSuspendedWaitsForTheNextTenth) {
  driver.state.pass_count = 9;
  runtime_status.suspended = 1;
  pass();  // the tenth pass, suspended
  runtime_status.suspended = 0;
  for (int number = 11; number < 20; number++) {
    pass();
    EXPECT_EQ(vm.calls.find("read_vm_cpu_time"), std::string::npos) << number;
  }
  pass();
  EXPECT_NE(vm.calls.find("read_vm_cpu_time"), std::string::npos) << vm.calls;
}

// A job duration gives elapsed / duration. Without one, the last line of the fraction file counts,
// so 0.25 followed by 0.5 gives 0.5. A configured file that is absent gives 0.001, and with
// neither source the old value stays.
TEST_F(PASS_RUNNING_TEST, ProgressFromDurationOrFractionFile) {
  struct ROW {
    double duration;
    const char* file;  // null: no fraction file configured
    bool present;
    double fraction;
  } rows[] = {
      {3600, nullptr, false, 0.25},
      {0, "progress", true, 0.5},
      {0, "progress", false, 0.001},
      {0, nullptr, false, 0.3},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.duration << " " << row.present);
    vm.job_duration = row.duration;
    vm.fraction_done_filename = row.file ? row.file : "";
    remove("shared/progress");
    if (row.present) write_file("shared/progress", "0.25\n0.5\n");
    // Set again for each row because a pass changes both. The fraction is taken before the pass
    // adds its second: 900 / 3600 is exactly 0.25, while 901 would miss it.
    driver.state.elapsed_time = 900;
    driver.state.fraction_done = 0.3;
    pass();
    EXPECT_DOUBLE_EQ(driver.state.fraction_done, row.fraction);
  }
}

}  // namespace
