// The monitoring loop: one pass per second until the job ends.
#ifndef KELDRUN_DRIVER_MONITOR_LOOP_H_
#define KELDRUN_DRIVER_MONITOR_LOOP_H_

#include "driver/driver.h"

// Supervises the online VM until the job ends; every end goes through
// carry_out. Main thread; never returns.
[[noreturn]] void run_monitoring_loop(DRIVER& driver);

#endif  // KELDRUN_DRIVER_MONITOR_LOOP_H_
