#include "tests/support/manual_clock.h"

#include <mutex>

namespace {

// One manual clock at a time; the runtime's timer thread sleeps on it too,
// even while a test child runs its exit handlers, so the state lives on the
// heap and is never destroyed.
struct CLOCK_STATE {
  std::mutex lock;
  double current = 0;
  double total_slept = 0;
  std::vector<std::string> recorded;  // the first kMaxRecorded sleeps
};

CLOCK_STATE& state() {
  static CLOCK_STATE* s = new CLOCK_STATE;
  return *s;
}

// A timer thread sleeping on this clock never waits, so it can sleep very
// often; its records stop growing here.
constexpr size_t kMaxRecorded = 100000;

void record(const std::string& call) {
  if (state().recorded.size() < kMaxRecorded) state().recorded.push_back(call);
}

double manual_now() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().current;
}

void manual_sleep_whole(unsigned seconds) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().current += seconds;
  state().total_slept += seconds;
  record("sleep " + std::to_string(seconds));
}

void manual_sleep_micro(long microseconds) {
  std::lock_guard<std::mutex> hold(state().lock);
  // A real usleep(0) still lets time pass; without this a caller that
  // asks for it in a loop would hang here instead of failing its test.
  double seconds = (microseconds > 0 ? microseconds : 1) / 1e6;
  state().current += seconds;
  state().total_slept += seconds;
  record("usleep " + std::to_string(microseconds));
}

}  // namespace

MANUAL_CLOCK::MANUAL_CLOCK(double start) {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    state().current = start;
    state().total_slept = 0;
    state().recorded.clear();
  }
  hooks.now = manual_now;
  hooks.sleep_whole = manual_sleep_whole;
  hooks.sleep_micro = manual_sleep_micro;
  previous = install_clock(&hooks);
}

MANUAL_CLOCK::~MANUAL_CLOCK() { install_clock(previous); }

double MANUAL_CLOCK::now() const { return manual_now(); }

void MANUAL_CLOCK::advance(double seconds) {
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
