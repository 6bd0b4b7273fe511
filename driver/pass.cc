// One monitoring pass as a list of steps, and the steps that deal with the
// VM and the client alone.
#include "driver/pass.h"

#include "runtime/graphics.h"
#include "runtime/status_report.h"
#include "util/clock.h"
#include "util/log_line.h"
#include "vm/vbm_popen.h"

NEXT_STEP run_pass(DRIVER& driver) {
  using STEP = NEXT_STEP (*)(DRIVER&, const PASS&);
  static const STEP kSteps[] = {
      poll_step,           graphics_step,  quit_step,
      abort_step,          heartbeat_step, completion_step,
      temporary_exit_step, vm_state_step,  suspension_step,
      network_switch_step, traffic_step,   traffic_report_step,
      pacing_step,
  };
  PASS pass;
  pass.started_at = now_seconds();
  driver.state.pass_started_at = pass.started_at;
  driver.state.pass_count++;
  copy_runtime_status(pass.client);
  for (STEP step : kSteps) {
    NEXT_STEP next = step(driver, pass);
    if (ends_process(next)) return next;
  }
  return go_on();
}

NEXT_STEP poll_step(DRIVER& driver, const PASS&) {
  VBOX_BASE& vm = driver.vm;
  if (vm.poll_vm(true) == 0) return go_on();
  write_log_line(
      "ERROR: Keldrun lost communication with VirtualBox, rescheduling task "
      "for a later time.");
  vm.restore_vm_priority();
  vm.power_off_vm();
  return temporary_exit(kTemporaryExitDelay, kUnmanageable, false);
}

NEXT_STEP graphics_step(DRIVER& driver, const PASS&) {
  const DRIVER_STATE& s = driver.state;
  if (driver.vm.enable_graphics_support) {
    save_graphics_status(s.current_cpu_time, s.elapsed_time, s.fraction_done);
  }
  return go_on();
}

NEXT_STEP quit_step(DRIVER& driver, const PASS& pass) {
  if (!pass.client.no_heartbeat && !pass.client.quit_request) return go_on();
  VBOX_BASE& vm = driver.vm;
  vm.restore_vm_priority();
  if (vm.enable_vm_savestate_usage) {
    save_checkpoint(driver);
    vm.save_vm_state();
  } else {
    vm.power_off_vm();
  }
  return temporary_exit(kTemporaryExitDelay, nullptr, false);
}

NEXT_STEP abort_step(DRIVER& driver, const PASS& pass) {
  if (!pass.client.abort_request) return go_on();
  VBOX_BASE& vm = driver.vm;
  vm.restore_vm_priority();
  vm.take_screenshot();
  vm.tear_down_vm();
  vm.dump_hypervisor_diagnostics(true);
  return finish(STATUS_STOPPED_EARLY);
}

NEXT_STEP vm_state_step(DRIVER& driver, const PASS&) {
  VBOX_BASE& vm = driver.vm;
  const DRIVER_STATE& s = driver.state;
  if (!vm.is_up) {
    if (vm.vm_log_shows_host_out_of_memory()) {
      write_log_line(
          "NOTE: VirtualBox has failed to allocate enough memory to "
          "continue.");
      write_log_line(
          "  This might be a temporary problem and so this job will be "
          "rescheduled for another time.");
      vm.restore_vm_priority();
      vm.power_off_vm();
      return temporary_exit(kTemporaryExitDelay,
                            "VM Hypervisor was unable to allocate enough "
                            "memory.",
                            false);
    }
    // The power-off of a VM in guru meditation leaves it "poweroff".
    const bool crashed = vm.has_crashed;
    vm.tear_down_vm();
    if (crashed || vm.job_duration > s.elapsed_time) {
      write_log_line("VM Premature Shutdown Detected.");
      vm.dump_hypervisor_diagnostics(true);
      int32_t code = 0;
      vm.read_vm_exit_code(code);
      return finish(code ? code : STATUS_STOPPED_EARLY);
    }
    write_log_line("Virtual machine exited.");
    vm.dump_hypervisor_diagnostics(false);
    return finish(0);
  }
  if (vm.vm_log_shows_guest_out_of_memory()) {
    write_log_line(
        "ERROR: VM reports there is not enough memory to finish the task.");
    vm.restore_vm_priority();
    vm.dump_hypervisor_diagnostics(true);
    // A final end: the client removes the slot, so the VM must not stay
    // registered with VirtualBox (power off alone would leave it there).
    vm.tear_down_vm();
    return finish(STATUS_GUEST_OUT_OF_MEMORY);
  }
  return go_on();
}

NEXT_STEP network_switch_step(DRIVER& driver, const PASS& pass) {
  VBOX_BASE& vm = driver.vm;
  if (!vm.enable_network) return go_on();
  if (pass.client.network_suspended && !vm.network_cut) {
    vm.set_network_enabled(false);
  } else if (!pass.client.network_suspended && vm.network_cut) {
    vm.set_network_enabled(true);
  }
  return go_on();
}

NEXT_STEP traffic_step(DRIVER& driver, const PASS&) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& s = driver.state;
  if (driver.init_data.global_prefs.daily_xfer_limit_mb == 0 ||
      !vm.enable_network || vm.is_paused) {
    return go_on();
  }
  if (!count_down_traffic_poll(s)) return go_on();
  double total = 0;
  if (vm.read_bytes_sent(total) == 0 && total != s.bytes_sent) {
    s.bytes_sent = total;
    s.traffic_report_pending = true;
  }
  if (vm.read_bytes_received(total) == 0 && total != s.bytes_received) {
    s.bytes_received = total;
    s.traffic_report_pending = true;
  }
  return go_on();
}

NEXT_STEP traffic_report_step(DRIVER& driver, const PASS&) {
  DRIVER_STATE& s = driver.state;
  if (!s.traffic_report_pending) return go_on();
  if (send_status_report(s.current_cpu_time, s.checkpoint_cpu_time,
                         s.fraction_done, driver.vm.vm_process_id, s.bytes_sent,
                         s.bytes_received) == 0) {
    s.traffic_report_pending = false;
  }
  return go_on();
}

NEXT_STEP pacing_step(DRIVER& driver, const PASS& pass) {
  PACING pacing = pace_pass(pass.started_at, now_seconds());
  if (pacing.sleep > 0) sleep_seconds(pacing.sleep);
  if (!pass.client.suspended && !driver.vm.is_paused) {
    driver.state.elapsed_time += pacing.increment;
  }
  return go_on();
}
