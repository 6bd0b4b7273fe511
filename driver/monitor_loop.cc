/*
 * Repeats passes over the VM until carry_out ends the process.
 */
#include "driver/monitor_loop.h"

#include "driver/next_step.h"
#include "driver/pass.h"

void run_monitoring_loop(DRIVER& driver) {
  for (;;) carry_out(driver, run_pass(driver));
}
