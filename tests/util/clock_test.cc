#include "util/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/manual_clock.h"

TEST(SLEEP_SECONDS_TEST, SplitsIntoWholeSecondsAndMicroseconds) {
  struct ROW {
    double seconds;
    std::vector<std::string> calls;
  };
  const ROW rows[] = {
      {0.5, {"usleep 500000"}},
      // The second pass aims 10 ms short of the deadline.
      {2.5, {"sleep 2", "usleep 490000"}},
      {1.0, {"sleep 1"}},
      {0, {}},
      {-3, {}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.seconds);
    MANUAL_CLOCK clock;
    double start = clock.now();
    sleep_seconds(row.seconds);
    EXPECT_EQ(clock.calls(), row.calls);
    if (row.seconds > 0) {
      EXPECT_NEAR(clock.now() - start, row.seconds, 0.011);
    }
  }
}

// Beyond what one sleep takes: several, and no undefined conversion.
TEST(SLEEP_SECONDS_TEST, VeryLongWaitsTakeSeveralSleeps) {
  MANUAL_CLOCK clock;
  double start = clock.now();
  sleep_seconds(1e10);
  ASSERT_GE(clock.calls().size(), 3u);
  EXPECT_EQ(clock.calls()[0], "sleep 4294967295");
  EXPECT_EQ(clock.calls()[1], "sleep 4294967295");
  EXPECT_NEAR(clock.now() - start, 1e10, 0.1);
}

TEST(SLEEP_SECONDS_TEST, SurvivesEarlyWakeUps) {
  // A clock whose whole-second sleeps return after only half the time, as
  // when a signal interrupts sleep(3): the loop must keep aiming at the
  // deadline rather than give up early.
  static double now = 1000;
  static int sleeps = 0;
  SYSTEM_CLOCK interrupted;
  interrupted.now = [] { return now; };
  interrupted.sleep_whole = [](unsigned s) {
    now += s / 2.0;
    sleeps++;
  };
  interrupted.sleep_micro = [](long us) {
    now += us / 1e6;
    sleeps++;
  };
  const SYSTEM_CLOCK* previous = install_clock(&interrupted);
  sleep_seconds(8);
  install_clock(previous);
  EXPECT_GE(now, 1000 + 8 - 0.011);
  EXPECT_GT(sleeps, 3);
}

TEST(CLOCK_TEST, ManualClockIsWhatNowSecondsReads) {
  {
    MANUAL_CLOCK clock(5000);
    EXPECT_EQ(now_seconds(), 5000);
    clock.advance(600);
    EXPECT_EQ(now_seconds(), 5600);
  }
  // Back on the real clock once the manual one is gone.
  EXPECT_GT(now_seconds(), 1.7e9);
}

// Sleeps are measured on the monotonic clock: a wall clock stepped back an
// hour or forward two during one neither stretches nor ends it.
TEST(SLEEP_SECONDS_TEST, WallClockStepsDoNotChangeASleep) {
  for (double step : {-3600.0, 7200.0}) {
    SCOPED_TRACE(step);
    MANUAL_CLOCK clock(5000);
    bool stepped = false;
    clock.before_each_sleep([&clock, &stepped, step] {
      if (stepped) return;
      stepped = true;
      clock.step_wall_clock(step);
    });
    sleep_seconds(5);
    EXPECT_TRUE(stepped);
    EXPECT_NEAR(clock.slept(), 5, 0.011);
    EXPECT_NEAR(monotonic_seconds(), 1005, 0.011);
    EXPECT_NEAR(now_seconds(), 5005 + step, 0.011);
  }
}

TEST(SLEEP_SECONDS_TEST, EndsWhenLessThanAMicrosecondIsLeft) {
  // Pauses that land a hair short of the deadline must not spin on
  // usleep(0) for ever.
  for (int i = 1; i <= 50; i++) {
    SCOPED_TRACE(i);
    MANUAL_CLOCK clock;
    sleep_seconds(1 + i / 51.0 + 1e-9);
    ASSERT_LT(clock.calls().size(), 4u);
    for (const std::string& call : clock.calls()) EXPECT_NE(call, "usleep 0");
  }
}
