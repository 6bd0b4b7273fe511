/*
 * Measures and waits in scenario seconds on the monotonic clock, which setting the wall clock does
 * not move: with `second` at 0.1, scenario_now gives 20 two real seconds after start_clock, and
 * scenario_sleep of 5 waits 0.5.
 */
#include "tools/clientsim/clock.h"

#include <time.h>

#include <cerrno>

double real_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void sleep_real(double seconds) {
  if (seconds <= 0) return;
  timespec ts{};
  ts.tv_sec = time_t(seconds);
  ts.tv_nsec = long((seconds - double(ts.tv_sec)) * 1e9);
  // A signal cuts the sleep short; the caller's loop looks at its flags.
  nanosleep(&ts, nullptr);
}

void start_clock(SCENARIO_CLOCK* clock) { clock->start = real_seconds(); }

double scenario_now(const SCENARIO_CLOCK& clock) {
  return (real_seconds() - clock.start) / clock.second;
}

void scenario_sleep(const SCENARIO_CLOCK& clock, double seconds) {
  sleep_real(seconds * clock.second);
}
