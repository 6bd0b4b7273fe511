// The manual clock for a test child that ends through exit() while the
// runtime's timer thread still ticks on it: made once and never destroyed,
// so the thread can go on sleeping on it during the exit handlers.
#ifndef KELDRUN_TESTS_RUNTIME_CHILD_CLOCK_H_
#define KELDRUN_TESTS_RUNTIME_CHILD_CLOCK_H_

#include <cstdlib>
#include <string>

#include "tests/support/manual_clock.h"

inline MANUAL_CLOCK*& child_clock() {
  static MANUAL_CLOCK* clock = nullptr;
  return clock;
}

// Installs the clock for the rest of the child's life and registers
// `at_exit` to report from the exit path.
inline void use_manual_clock_in_child(void (*at_exit)()) {
  child_clock() = new MANUAL_CLOCK;
  atexit(at_exit);
}

// The whole-second sleeps so far, "sleep 35,sleep 2,".
inline std::string child_sleeps() {
  std::string out;
  for (const std::string& call : child_clock()->calls()) {
    if (call.compare(0, 6, "sleep ") == 0) out += call + ",";
  }
  return out;
}

#endif  // KELDRUN_TESTS_RUNTIME_CHILD_CLOCK_H_
