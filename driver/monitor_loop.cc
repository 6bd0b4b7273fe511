#include "driver/monitor_loop.h"

#include "driver/next_step.h"

// Placeholder until the monitoring loop lands: the VM is online, so the
// job is handed back at once.
void run_monitoring_loop(DRIVER& driver) {
  driver.vm.tear_down_vm();
  carry_out(finish(0));
  for (;;) {
  }
}
