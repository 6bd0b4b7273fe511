// A clock for tests: time stands still until something sleeps, and every
// sleep moves it forward at once, on the wall clock and the monotonic clock
// alike. Installed for the lifetime of the object.
#ifndef KELDRUN_TESTS_SUPPORT_MANUAL_CLOCK_H_
#define KELDRUN_TESTS_SUPPORT_MANUAL_CLOCK_H_

#include <functional>
#include <string>
#include <vector>

#include "util/clock.h"

class MANUAL_CLOCK {
 public:
  explicit MANUAL_CLOCK(double start = 1433160000.0);  // 2015-06-01 12:00 UTC
  ~MANUAL_CLOCK();
  MANUAL_CLOCK(const MANUAL_CLOCK&) = delete;
  MANUAL_CLOCK& operator=(const MANUAL_CLOCK&) = delete;

  double now() const;        // the wall clock
  double monotonic() const;  // starts at 1000, far from the wall clock
  // Time passing without a sleep: both clocks move.
  void advance(double seconds);
  // The wall clock alone is stepped (back when negative), as an NTP step or
  // an administrator does; the monotonic clock stays.
  void step_wall_clock(double seconds);
  // Every sleep seen, in order: "sleep 2" or "usleep 490000".
  std::vector<std::string> calls() const;
  double slept() const;  // total seconds slept
  // Runs `hook` before each sleep is taken, on the sleeping thread: a test
  // can let real processes move on (or wait for them) while time jumps.
  void before_each_sleep(std::function<void()> hook);

 private:
  SYSTEM_CLOCK hooks;
  const SYSTEM_CLOCK* previous = nullptr;
};

#endif  // KELDRUN_TESTS_SUPPORT_MANUAL_CLOCK_H_
