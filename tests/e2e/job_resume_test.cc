// A quit and the restart in the same slot: the job clock continues from
// the state file, and with save state the snapshot is restored.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/job_run.h"
#include "tests/support/state_file.h"
#include "tools/clientsim/recorder.h"

namespace {

// The guest burns a little CPU, so that the state file's CPU time marks
// the job as started, says when it has counted 14 seconds, and finishes
// once it has counted 25 in all.
constexpr char kCountingGuest[] =
    "n=$(cat $shared/count 2>/dev/null || echo 0)\n"
    "while [ $n -lt 25 ]; do\n"
    "  i=0; while [ $i -lt 20000 ]; do i=$((i + 1)); done\n"
    "  sleep 1; n=$((n + 1)); echo $n > $shared/count\n"
    "  if [ $n -eq 14 ]; then : > $shared/counted; fi\n"
    "done\n"
    "printf '0\\n' > $shared/completed\n"
    "exec sleep 600\n";

// Checkpoint as often as the client allows; a duration of 100 seconds
// makes the job clock visible as the reported progress.
std::string job(const std::string& extra) {
  return job_with(
      "<completion_trigger_file>completed</completion_trigger_file>\n"
      "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n"
      "<job_duration>100</job_duration>\n" +
      extra);
}

class JOB_RESUME_TEST : public JOB_RUN_TEST {
 protected:
  void SetUp() override {
    JOB_RUN_TEST::SetUp();
    set_guest(kCountingGuest);
  }
  // Runs `file` until the client's quit once the guest has counted 14
  // seconds (a slow start-up must not eat into them), well after the
  // passes that read the CPU time the state file keeps; the elapsed time
  // the file kept.
  double run_until_quit(const std::string& file) {
    scenario = "when shared/counted quit";
    RUN_RESULT r = run_keldrun(file);
    EXPECT_EQ(exit_status(r), 0) << log;
    EXPECT_EQ(r.temporary_exit.text, "86400\n");
    double elapsed = saved_elapsed();
    EXPECT_GE(elapsed, 12);
    scenario = "";
    return elapsed;
  }
  // Runs `file` again to its end: progress is elapsed / 100, so the second
  // run goes on from the `elapsed` time of the first.
  RUN_RESULT resume(const std::string& file, double elapsed) {
    RUN_RESULT r = run_keldrun(file);
    EXPECT_EQ(exit_status(r), 0) << log;
    double low = 2, high = -1;
    for (const RECORDED_MESSAGE& m : messages_on(r.recorder, "status_out")) {
      double f = 0;
      // The start-up report carries no progress yet.
      if (!number_after(m.text, "<fraction_done>", &f) || f <= 0) continue;
      if (f < low) low = f;
      if (f > high) high = f;
    }
    EXPECT_GE(low, elapsed / 100 - 1e-6);
    EXPECT_GT(high, (elapsed + 4) / 100);
    EXPECT_TRUE(registry_is_empty()) << log;
    return r;
  }
};

TEST_F(JOB_RESUME_TEST, QuitWithoutSaveStateResumesTheJobClock) {
  // No snapshots: the state file is written at every checkpoint.
  std::string file = job("<disable_automatic_checkpoints/>\n");
  init = {"checkpoint_period=1"};
  double elapsed = run_until_quit(file);
  EXPECT_EQ(calls_with({"controlvm", "poweroff"}), 1);
  EXPECT_EQ(resume(file, elapsed).finish_called.text, "0\n");
}

TEST_F(JOB_RESUME_TEST, QuitWithSaveStateRestoresTheSnapshot) {
  std::string file = job("<enable_vm_savestate_usage/>\n");
  double elapsed = run_until_quit(file);
  EXPECT_EQ(calls_with({"snapshot", "take"}), 1);
  EXPECT_EQ(calls_with({"controlvm", "savestate"}), 1);
  resume(file, elapsed);
  EXPECT_EQ(calls_with({"snapshot", "restorecurrent"}), 1);
  EXPECT_NE(log.find("Restore completed."), std::string::npos);
}

// The VM process dies ("aborted", as an out-of-memory kill leaves it) in a
// job with a checkpoint snapshot: the task restarts from that snapshot, once
// in a row; a run that gets past a checkpoint starts the count again.
TEST_F(JOB_RESUME_TEST, VmProcessThatDiesRestartsFromTheSnapshotOnceInARow) {
  const std::string file = job("<enable_vm_savestate_usage/>\n");
  constexpr char kRestarted[] =
      "86400\nVM process ended unexpectedly; restarting from the last "
      "checkpoint later.\n";
  const struct {
    const char* name;
    const char* rules;
    const char* scenario;
    const char* temporary;  // orvik_temporary_exit; null: a finish
    bool counted;           // the state file holds one restart
  } runs[] = {
      {"quit: the checkpoint", "", "3 quit", "86400\n", false},
      {"crash", "vm crash_after=2\n", "", kRestarted, true},
      {"quit past a checkpoint", "", "3 quit", "86400\n", false},
      {"crash after it", "vm crash_after=2\n", "", kRestarted, true},
      {"second crash in a row", "vm crash_after=2\n", "", nullptr, true},
  };
  int restores = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    write_rules(run.rules);
    scenario = run.scenario;
    RUN_RESULT r = run_keldrun(file);
    EXPECT_EQ(exit_status(r), run.temporary ? 0 : 194) << log;
    if (run.temporary) {
      EXPECT_EQ(r.temporary_exit.text, run.temporary) << log;
      EXPECT_EQ(read_state(task + "/vbox_checkpoint.xml").vm_crash_restarts,
                run.counted ? 1 : 0)
          << read_file(task + "/vbox_checkpoint.xml");
    } else {
      EXPECT_EQ(r.finish_called.text, "194\n") << log;
      EXPECT_EQ(log_count("VM Premature Shutdown Detected."), 1) << log;
      EXPECT_TRUE(registry_is_empty()) << log;
    }
    // Every run after the first restores the snapshot.
    EXPECT_EQ(calls_with({"snapshot", "restorecurrent"}), restores) << log;
    restores++;
  }
}

}  // namespace
