#include "tests/support/manual_clock.h"

#include <mutex>

namespace {

// One manual clock at a time; the runtime's timer thread sleeps on it too,
// even while a test child runs its exit handlers, so the state lives on the
// heap and is never destroyed.
struct CLOCK_STATE {
  std::mutex lock;
  double current = 0;    // the wall clock
  double monotonic = 0;  // moves with every sleep and advance, never back
  double total_slept = 0;
  std::vector<std::string> recorded;   // sleeps, in order (see record)
  std::function<void()> before_sleep;  // set by the test's thread only
};

CLOCK_STATE& state() {
  static CLOCK_STATE* s = new CLOCK_STATE;
  return *s;
}

// A timer thread's 0.1-second ticks never wait on this clock, so it can
// sleep very often: sub-second sleeps stop being recorded here, while the
// whole-second waits that tests look for are always kept.
constexpr size_t kMaxRecorded = 100000;

void record(const std::string& call, bool whole_seconds) {
  if (whole_seconds || state().recorded.size() < kMaxRecorded) {
    state().recorded.push_back(call);
  }
}

double manual_now() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().current;
}

double manual_monotonic() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().monotonic;
}

// Time passing: both clocks move alike.
void pass_time(double seconds) {
  state().current += seconds;
  state().monotonic += seconds;
  state().total_slept += seconds;
}

void manual_sleep_whole(unsigned seconds) {
  if (state().before_sleep) state().before_sleep();
  std::lock_guard<std::mutex> hold(state().lock);
  pass_time(seconds);
  record("sleep " + std::to_string(seconds), true);
}

void manual_sleep_micro(long microseconds) {
  if (state().before_sleep) state().before_sleep();
  std::lock_guard<std::mutex> hold(state().lock);
  // A real usleep(0) still lets time pass; without this a caller that
  // asks for it in a loop would hang here instead of failing its test.
  double seconds = (microseconds > 0 ? microseconds : 1) / 1e6;
  pass_time(seconds);
  record("usleep " + std::to_string(microseconds), false);
}

}  // namespace

MANUAL_CLOCK::MANUAL_CLOCK(double start) {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    state().current = start;
    // Far from the wall clock, so that a reading taken from the wrong one
    // shows.
    state().monotonic = 1000;
    state().total_slept = 0;
    state().recorded.clear();
    state().before_sleep = nullptr;
  }
  hooks.now = manual_now;
  hooks.sleep_whole = manual_sleep_whole;
  hooks.sleep_micro = manual_sleep_micro;
  hooks.monotonic = manual_monotonic;
  previous = install_clock(&hooks);
}

MANUAL_CLOCK::~MANUAL_CLOCK() {
  install_clock(previous);
  state().before_sleep = nullptr;
}

double MANUAL_CLOCK::now() const { return manual_now(); }

double MANUAL_CLOCK::monotonic() const { return manual_monotonic(); }

void MANUAL_CLOCK::advance(double seconds) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().current += seconds;
  state().monotonic += seconds;
}

void MANUAL_CLOCK::step_wall_clock(double seconds) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().current += seconds;
}

std::vector<std::string> MANUAL_CLOCK::calls() const {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().recorded;
}

double MANUAL_CLOCK::slept() const {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().total_slept;
}

void MANUAL_CLOCK::before_each_sleep(std::function<void()> hook) {
  state().before_sleep = std::move(hook);
}
