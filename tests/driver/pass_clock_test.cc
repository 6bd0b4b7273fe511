// A wall clock stepped back or forward during a pass: the pass still takes
// one second, the job clock counts one, and the client's quit is taken.
#include <gtest/gtest.h>

#include <string>

#include "driver/next_step.h"
#include "runtime/runtime_status.h"
#include "tests/driver/pass_fixture.h"

namespace {

class PASS_CLOCK_TEST : public PASS_TEST {
 protected:
  // Steps the wall clock by `seconds` once: in the pass's first sleep, or
  // at its state poll.
  void step_once(double seconds, bool in_sleep) {
    stepped = false;
    auto step = [this, seconds] {
      if (stepped) return;
      stepped = true;
      clock.step_wall_clock(seconds);
    };
    clock.before_each_sleep(in_sleep ? step : std::function<void()>());
    vm.script.on_call = [step, in_sleep](const std::string& name) {
      if (!in_sleep && name == "poll_vm(true)") step();
    };
    vm.vm_state_may_have_changed = true;  // the pass polls
  }
  bool stepped = false;
};

struct STEP_ROW {
  const char* name;
  double seconds;
  bool in_sleep;  // else at the poll, before the pass is paced
};

const STEP_ROW kSteps[] = {
    {"an hour back during the sleep", -3600, true},
    {"two hours forward during the sleep", 7200, true},
    {"an hour back at the poll", -3600, false},
    {"two hours forward at the poll", 7200, false},
};

}  // namespace

TEST_F(PASS_CLOCK_TEST, SteppedWallClockNeitherFreezesNorJumpsThePass) {
  for (const STEP_ROW& row : kSteps) {
    SCOPED_TRACE(row.name);
    step_once(row.seconds, row.in_sleep);
    double elapsed = driver.state.elapsed_time;
    double slept = clock.slept();
    NEXT_STEP step = pass();
    EXPECT_TRUE(stepped);
    EXPECT_EQ(describe(step), describe(go_on()));
    EXPECT_DOUBLE_EQ(driver.state.elapsed_time - elapsed, 1);
    EXPECT_NEAR(clock.slept() - slept, 1, 0.02);
  }
}

TEST_F(PASS_CLOCK_TEST, QuitIsTakenAfterTheWallClockWentBack) {
  step_once(-3600, true);
  EXPECT_EQ(describe(pass()), describe(go_on()));
  runtime_status.quit_request = 1;
  step_once(-3600, true);
  NEXT_STEP step = pass();
  EXPECT_EQ(describe(step), "temporary_exit 0 86400");
  EXPECT_LE(clock.slept(), 1.02);
}
