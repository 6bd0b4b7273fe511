// The one process-wide clock. Every wait and time reading of the program
// goes through now_seconds and sleep_seconds, which call the installed
// SYSTEM_CLOCK; the shipped program only ever uses the real one. Tests
// install a manual clock so that minutes of waiting pass in microseconds.
#ifndef KELDRUN_UTIL_CLOCK_H_
#define KELDRUN_UTIL_CLOCK_H_

// The three primitives the time helpers are built on.
struct SYSTEM_CLOCK {
  double (*now)() = nullptr;                         // seconds since the epoch
  void (*sleep_whole)(unsigned seconds) = nullptr;   // like sleep(3)
  void (*sleep_micro)(long microseconds) = nullptr;  // like usleep(3)
};

// The real clock: gettimeofday, sleep and usleep.
const SYSTEM_CLOCK* real_clock();

// Installs `clock` (null restores the real clock) and returns the previous
// one. Not for the shipped program; only tests call it. The clock must
// outlive its installation.
const SYSTEM_CLOCK* install_clock(const SYSTEM_CLOCK* clock);

// Seconds since the Unix epoch, with microseconds.
double now_seconds();

// Returns when `seconds` have passed: whole seconds with sleep_whole, the
// rest with sleep_micro, re-aiming at the deadline (10 ms short of it) after
// every early wake-up.
void sleep_seconds(double seconds);

#endif  // KELDRUN_UTIL_CLOCK_H_
