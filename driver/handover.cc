#include "driver/handover.h"

#include "driver/guest_setup.h"
#include "driver/monitor_loop.h"
#include "driver/pass.h"
#include "job/port_files.h"
#include "runtime/runtime_status.h"

void prepare_hand_over(DRIVER& driver) {
  VBOX_BASE& vm = driver.vm;
  send_init_data_to_guest(vm, driver.init_data);
  report_web_application_address(vm);
  report_remote_desktop_address(vm);
  // The state file keeps the ports VM creation may have picked; the port
  // files publish them once the VM is online.
  save_state_file(driver, driver.state.elapsed_time,
                  driver.state.current_cpu_time);
  write_port_files(driver.checkpoint);
  runtime_status.reread_request = 1;
}

void hand_over(DRIVER& driver) {
  prepare_hand_over(driver);
  run_monitoring_loop(driver);
}
