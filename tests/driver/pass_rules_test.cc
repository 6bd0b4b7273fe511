// The pass's decisions on state and time, as tables.
#include <gtest/gtest.h>

#include <limits>

#include "driver/pass.h"

namespace {

// Time is counted from seen_at and the limit itself is due. The first check waits 600 seconds
// whatever the minimum is: 699 - 100 = 599 is too early even with a minimum of 60. Later checks
// use the minimum, so 660 - 600 = 60 is due.
TEST(PASS_RULES_TEST, HeartbeatCheckDue) {
  struct ROW {
    bool first;
    double seen_at, elapsed, minimum;
    bool due;
  } rows[] = {
      {true, 0, 599, 60, false},      {true, 0, 600, 60, true},
      {true, 0, 601, 60, true},       {false, 600, 659, 60, false},
      {false, 600, 660, 60, true},    {true, 100, 699, 60, false},
      {false, 600, 1199, 600, false}, {false, 600, 1200, 600, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.first << " " << row.seen_at << " " << row.elapsed);
    DRIVER_STATE s;
    s.first_heartbeat_check = row.first;
    s.heartbeat_seen_at = row.seen_at;
    s.elapsed_time = row.elapsed;
    EXPECT_EQ(heartbeat_check_due(s, row.minimum), row.due);
  }
}

// Reached once elapsed is at least last + interval + offset, so 0 + 600 + 120 is reached at 720
// and not at 719. The disabled flag skips the interval: one second after a checkpoint at 720 is
// enough.
TEST(PASS_RULES_TEST, CheckpointIntervalReached) {
  struct ROW {
    double last, interval, offset, elapsed;
    bool disabled, reached;
  } rows[] = {
      {0, 0, 0, 0, false, true},       // first pass of a fresh job
      {0, 0, 120, 119, false, false},  // the offset delays it
      {0, 600, 120, 719, false, false},  {0, 600, 120, 720, false, true},
      {720, 600, 0, 1319, false, false}, {720, 600, 0, 1320, false, true},
      {720, 600, 0, 721, true, true},  // state file only, every due time
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.last << " " << row.interval << " "
                                      << row.offset << " " << row.elapsed);
    DRIVER_STATE s;
    s.checkpoint_elapsed_time = row.last;
    s.checkpoint_interval = row.interval;
    s.checkpoint_offset = row.offset;
    s.elapsed_time = row.elapsed;
    EXPECT_EQ(checkpoint_interval_reached(s, row.disabled), row.reached);
  }
}

// Counted from the previous report and not from multiples of 6000; both happen to agree in these
// rows.
TEST(PASS_RULES_TEST, StatusBlockEvery6000Seconds) {
  struct ROW {
    double reported_at, elapsed;
    bool due;
  } rows[] = {{0, 5999, false},
              {0, 6000, true},
              {6000, 11999, false},
              {6000, 12000, true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.elapsed);
    DRIVER_STATE s;
    s.status_reported_at = row.reported_at;
    s.elapsed_time = row.elapsed;
    EXPECT_EQ(status_block_due(s), row.due);
  }
}

TEST(PASS_RULES_TEST, TrafficPollEvery600Passes) {
  DRIVER_STATE s;
  // Calls 1 to 599 must answer false. The assertion ends the test at the first early poll instead
  // of reporting each later one.
  for (int pass = 1; pass < 600; pass++) {
    ASSERT_FALSE(count_traffic_poll(s)) << pass;
  }
  EXPECT_TRUE(count_traffic_poll(s));
  EXPECT_EQ(s.traffic_polled_at, 600);
  EXPECT_FALSE(count_traffic_poll(s));
}

// Zero means no limit and gives 100. Fractions are cut (70.9 gives 70), but a limit below one is
// raised to 1 so that it isn't taken for zero. NaN and 1e12 have no int32 value, so the range has
// to be settled before any conversion.
TEST(PASS_RULES_TEST, CpuCap) {
  struct ROW {
    double limit;
    int32_t percent;
  } rows[] = {{0, 100},     {0.5, 1},
              {1, 1},       {70, 70},
              {70.9, 70},   {100, 100},
              {100.5, 100}, {150, 100},
              {1e12, 100},  {std::numeric_limits<double>::quiet_NaN(), 100}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(cpu_cap_percent(row.limit), row.percent);
  }
}

// The smaller of the rates that are set, in units of 1024 bytes and cut to a whole number: 51200
// against 102400 gives 50. A zero rate is no limit and is left out of the comparison. 1000 bytes
// gives a cap of 0 that still counts as set.
TEST(PASS_RULES_TEST, NetworkCap) {
  struct ROW {
    double up, down;
    bool set;
    int32_t cap;
  } rows[] = {
      {0, 0, false, 0},
      {0, 102400, true, 100},
      {102400, 0, true, 100},
      {204800, 102400, true, 100},
      {51200, 102400, true, 50},
      {1000, 0, true, 0},
      // A rate no int32 of kilobytes holds is held to the largest.
      {0, 1e308, true, INT32_MAX},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.up << " " << row.down);
    int32_t cap = -1;
    EXPECT_EQ(network_cap_kilobytes(row.up, row.down, cap), row.set);
    if (row.set) {
      EXPECT_EQ(cap, row.cap);
    }
  }
}

TEST(PASS_RULES_TEST, CheckpointIntervalIsTheLargerOfPeriodAndMinimum) {
  EXPECT_EQ(checkpoint_interval_for(60, 600), 600);
  EXPECT_EQ(checkpoint_interval_for(3600, 600), 3600);
  EXPECT_EQ(checkpoint_interval_for(0, 0), 0);
}

// A pass shorter than a second sleeps for the rest of it, and one of up to 60 seconds is added in
// full without sleep. A span of 90 seconds or a negative one is not believed: it adds one second
// and sleeps one.
TEST(PASS_RULES_TEST, Pacing) {
  struct ROW {
    double took, sleep, increment;
  } rows[] = {
      {0.2, 0.8, 1}, {0, 1, 1},  {1, 0, 1},  {3, 0, 3},
      {60, 0, 60},   {90, 1, 1}, {-5, 1, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.took);
    PACING p = pace_pass(1000, 1000 + row.took);
    // Compared with a tolerance because 1000.2 - 1000 is not exactly 0.2 in binary; the increments
    // are whole numbers and must match exactly.
    EXPECT_NEAR(p.sleep, row.sleep, 1e-9);
    EXPECT_EQ(p.increment, row.increment);
  }
}

TEST(PASS_RULES_TEST, DurationFractionStopsAtOne) {
  EXPECT_EQ(duration_fraction(900, 3600), 0.25);
  EXPECT_EQ(duration_fraction(7200, 3600), 1);
}

}  // namespace
