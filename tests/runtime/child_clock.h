// A manual clock for a test child that ends through exit() while the
// runtime's timer thread still ticks on it. MANUAL_CLOCK keeps its record
// in statics that exit() destroys under that thread, so this one lives on
// the heap and is never freed. Time moves only when something sleeps.
#ifndef KELDRUN_TESTS_RUNTIME_CHILD_CLOCK_H_
#define KELDRUN_TESTS_RUNTIME_CHILD_CLOCK_H_

#include <cstdlib>
#include <mutex>
#include <string>

#include "util/clock.h"

struct CHILD_CLOCK {
  std::mutex lock;
  double now = 1433160000.0;  // 2015-06-01 12:00 UTC
  std::string whole_sleeps;   // "sleep 35,sleep 2," in order
  long short_sleeps = 0;      // sub-second sleeps (timer ticks), counted
  SYSTEM_CLOCK hooks;
};

inline CHILD_CLOCK*& child_clock() {
  static CHILD_CLOCK* clock = nullptr;
  return clock;
}

inline double child_clock_now() {
  std::lock_guard<std::mutex> hold(child_clock()->lock);
  return child_clock()->now;
}

inline void child_clock_sleep_whole(unsigned seconds) {
  std::lock_guard<std::mutex> hold(child_clock()->lock);
  child_clock()->now += seconds;
  child_clock()->whole_sleeps += "sleep " + std::to_string(seconds) + ",";
}

inline void child_clock_sleep_micro(long microseconds) {
  std::lock_guard<std::mutex> hold(child_clock()->lock);
  child_clock()->now += (microseconds > 0 ? microseconds : 1) / 1e6;
  child_clock()->short_sleeps++;
}

// Installs the clock for the rest of the child's life and registers
// `at_exit` to report from the exit path.
inline void use_manual_clock_in_child(void (*at_exit)()) {
  CHILD_CLOCK* clock = new CHILD_CLOCK;
  clock->hooks.now = child_clock_now;
  clock->hooks.sleep_whole = child_clock_sleep_whole;
  clock->hooks.sleep_micro = child_clock_sleep_micro;
  child_clock() = clock;
  install_clock(&clock->hooks);
  atexit(at_exit);
}

// The whole-second sleeps so far, "sleep 35,sleep 2,".
inline std::string child_sleeps() {
  std::lock_guard<std::mutex> hold(child_clock()->lock);
  return child_clock()->whole_sleeps;
}

#endif  // KELDRUN_TESTS_RUNTIME_CHILD_CLOCK_H_
