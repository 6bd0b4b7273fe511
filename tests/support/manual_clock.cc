#include "tests/support/manual_clock.h"

#include <mutex>

namespace {

// One manual clock at a time; the timer thread of later code may sleep on
// it too, hence the lock.
std::mutex clock_lock;
double current = 0;
double total_slept = 0;
std::vector<std::string> recorded;

double manual_now() {
  std::lock_guard<std::mutex> hold(clock_lock);
  return current;
}

void manual_sleep_whole(unsigned seconds) {
  std::lock_guard<std::mutex> hold(clock_lock);
  current += seconds;
  total_slept += seconds;
  recorded.push_back("sleep " + std::to_string(seconds));
}

void manual_sleep_micro(long microseconds) {
  std::lock_guard<std::mutex> hold(clock_lock);
  // A real usleep(0) still lets time pass; without this a caller that
  // asks for it in a loop would hang here instead of failing its test.
  double seconds = (microseconds > 0 ? microseconds : 1) / 1e6;
  current += seconds;
  total_slept += seconds;
  recorded.push_back("usleep " + std::to_string(microseconds));
}

}  // namespace

MANUAL_CLOCK::MANUAL_CLOCK(double start) {
  {
    std::lock_guard<std::mutex> hold(clock_lock);
    current = start;
    total_slept = 0;
    recorded.clear();
  }
  hooks.now = manual_now;
  hooks.sleep_whole = manual_sleep_whole;
  hooks.sleep_micro = manual_sleep_micro;
  previous = install_clock(&hooks);
}

MANUAL_CLOCK::~MANUAL_CLOCK() { install_clock(previous); }

double MANUAL_CLOCK::now() const { return manual_now(); }

void MANUAL_CLOCK::advance(double seconds) {
  std::lock_guard<std::mutex> hold(clock_lock);
  current += seconds;
}

std::vector<std::string> MANUAL_CLOCK::calls() const {
  std::lock_guard<std::mutex> hold(clock_lock);
  return recorded;
}

double MANUAL_CLOCK::slept() const {
  std::lock_guard<std::mutex> hold(clock_lock);
  return total_slept;
}
