// The one process-wide clock. Every wait and time reading of the program
// goes through now_seconds, monotonic_seconds and sleep_seconds, which call
// the installed SYSTEM_CLOCK; the shipped program only ever uses the real
// one. Tests install a manual clock so that minutes of waiting pass in
// microseconds.
//
// Two readings: the wall clock (now_seconds) dates things, and may be
// stepped back or forward at any moment (an NTP step, a host suspend, an
// administrator); the monotonic clock (monotonic_seconds) only moves
// forward, and every time limit, deadline and sleep is measured on it.
#ifndef KELDRUN_UTIL_CLOCK_H_
#define KELDRUN_UTIL_CLOCK_H_

// The four primitives the time helpers are built on.
struct SYSTEM_CLOCK {
  double (*now)() = nullptr;                         // seconds since the epoch
  void (*sleep_whole)(unsigned seconds) = nullptr;   // like sleep(3)
  void (*sleep_micro)(long microseconds) = nullptr;  // like usleep(3)
  double (*monotonic)() = nullptr;  // seconds since an arbitrary start
};

// The real clock: gettimeofday, sleep, usleep and CLOCK_MONOTONIC.
const SYSTEM_CLOCK* real_clock();

// Installs `clock` (null restores the real clock) and returns the previous
// one. Not for the shipped program; only tests call it. The clock must
// outlive its installation.
const SYSTEM_CLOCK* install_clock(const SYSTEM_CLOCK* clock);

// Seconds since the Unix epoch, with microseconds: for dates only.
double now_seconds();

// Seconds on the monotonic clock, from an arbitrary start: for spans,
// deadlines and time limits. A clock installed without a monotonic reading
// gives its wall clock here.
double monotonic_seconds();

// Returns when `seconds` have passed on the monotonic clock: whole seconds
// with sleep_whole, the rest with sleep_micro, re-aiming at the deadline
// (10 ms short of it) after every early wake-up.
void sleep_seconds(double seconds);

#endif  // KELDRUN_UTIL_CLOCK_H_
