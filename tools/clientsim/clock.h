// Scenario time: seconds of the scenario, each `second` real seconds long,
// so that tests can run a minute of scenario in a few real seconds.
#ifndef KELDRUN_TOOLS_CLIENTSIM_CLOCK_H_
#define KELDRUN_TOOLS_CLIENTSIM_CLOCK_H_

struct SCENARIO_CLOCK {
  double second = 1.0;  // real seconds per scenario second, above 0
  double start = 0;     // monotonic real seconds at scenario time 0
};

// Monotonic real seconds; the only reader of the system clock here.
double real_seconds();
// Sleeps `seconds` of real time (no-op for 0 or less).
void sleep_real(double seconds);

// Sets scenario time 0 to now.
void start_clock(SCENARIO_CLOCK* clock);
// Scenario seconds since start_clock.
double scenario_now(const SCENARIO_CLOCK& clock);
// Sleeps `seconds` of scenario time.
void scenario_sleep(const SCENARIO_CLOCK& clock, double seconds);

#endif  // KELDRUN_TOOLS_CLIENTSIM_CLOCK_H_
