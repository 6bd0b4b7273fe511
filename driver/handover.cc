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
  // VM creation may have picked these ports; later runs must keep them.
  driver.checkpoint.webapi_port = vm.pf_host_port;
  driver.checkpoint.remote_desktop_port = vm.remote_desktop_port;
  save_state_file(driver, driver.state.elapsed_time,
                  driver.state.current_cpu_time);
  write_port_files(driver.checkpoint);
  runtime_status.reread_request = 1;
}

void hand_over(DRIVER& driver) {
  prepare_hand_over(driver);
  run_monitoring_loop(driver);
}
