/*
 * Gives the program its time readings and sleeps through a single installed table of function
 * pointers, held in an atomic so that threads can read it while it is exchanged. Dates come
 * straight from the table's wall clock, while sleeps are timed on its monotonic reading.
 */
#include "util/clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

namespace {

double real_now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1000000.0;
}

double real_monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void real_sleep_whole(unsigned seconds) { sleep(seconds); }

void real_sleep_micro(long microseconds) {
  usleep(static_cast<useconds_t>(microseconds));
}

const SYSTEM_CLOCK kRealClock = {real_now, real_sleep_whole, real_sleep_micro,
                                 real_monotonic};

// Read by the timer thread and the main thread alike.
std::atomic<const SYSTEM_CLOCK*> installed_clock{&kRealClock};

}  // namespace

const SYSTEM_CLOCK* real_clock() { return &kRealClock; }

const SYSTEM_CLOCK* install_clock(const SYSTEM_CLOCK* clock) {
  return installed_clock.exchange(clock ? clock : &kRealClock);
}

double now_seconds() { return installed_clock.load()->now(); }

namespace {

// A table without a monotonic function falls back to its wall clock, so callers need no null
// check.
double monotonic_of(const SYSTEM_CLOCK* clock) {
  return clock->monotonic ? clock->monotonic() : clock->now();
}

}  // namespace

double monotonic_seconds() { return monotonic_of(installed_clock.load()); }

void sleep_seconds(double seconds) {
  // Loaded once, so the deadline and later readings share one clock even if another is installed
  // during the wait.
  const SYSTEM_CLOCK* clock = installed_clock.load();
  // A 2.5 s wait sleeps 2 whole seconds, finds about 0.49 s left to the shortened deadline and
  // sleeps that in microseconds.
  double deadline = monotonic_of(clock) + seconds - 0.01;
  double remaining = seconds;
  while (remaining > 0) {
    if (remaining >= 1) {
      // Longer waits than an unsigned holds go in several sleeps.
      const double longest = 4294967295.0;
      clock->sleep_whole(
          static_cast<unsigned>(remaining < longest ? remaining : longest));
    } else {
      long micro = static_cast<long>(std::fmod(remaining * 1000000, 1000000));
      // Less than a microsecond short of the deadline is on time.
      if (micro <= 0) break;
      clock->sleep_micro(micro);
    }
    remaining = deadline - monotonic_of(clock);
  }
}
