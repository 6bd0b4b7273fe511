// One monitoring pass as a list of steps, and the steps that deal with the
// VM and the client alone.
#include "driver/pass.h"

#include "driver/pass_ends.h"
#include "driver/shared_files.h"

#include "runtime/graphics.h"
#include "runtime/signals.h"
#include "runtime/status_report.h"
#include "util/clock.h"
#include "util/log_line.h"
#include "util/procinfo.h"
#include "vm/vbm_popen.h"

namespace {

// The client's requests the running pass copied at its start, and when:
// its own quit and abort steps take those, so its commands are cut short
// only for a newer request, or for a known one that a command has kept
// waiting kKnownRequestWait seconds.
struct KNOWN_REQUESTS {
  bool quit = false;
  bool abort = false;
  double since = 0;  // monotonic clock
};
KNOWN_REQUESTS known;
constexpr double kKnownRequestWait = 5;

bool pass_cut_short_check() {
  bool quit = client_quit_or_gone();
  bool abort = runtime_status.abort_request != 0;
  if ((quit && !known.quit) || (abort && !known.abort)) return true;
  return (quit || abort) &&
         monotonic_seconds() - known.since > kKnownRequestWait;
}

}  // namespace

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
  pass.started_at = monotonic_seconds();
  driver.state.pass_started_at = pass.started_at;
  driver.state.pass_count++;
  pass.exchange = exchange_due(driver.state);
  copy_runtime_status(pass.client);
  // Cut short before this pass: taken as the cut command's end would be.
  if (command_was_cut_short()) return end_pass(driver, client_end());
  known.quit = pass.client.no_heartbeat || pass.client.quit_request;
  known.abort = pass.client.abort_request != 0;
  known.since = pass.started_at;
  set_command_cut_short(pass_cut_short_check);
  for (STEP step : kSteps) {
    NEXT_STEP next = step(driver, pass);
    if (ends_process(next)) return next;
    // A step that let a failed command pass still ends for the client.
    if (command_was_cut_short()) return end_pass(driver, client_end());
  }
  return go_on();
}

namespace {

// The VM process this run started and named; only its end tells.
bool vm_process_known(const VBOX_BASE& vm) {
  return vm.start_confirmed && vm.vm_process_id != 0;
}

}  // namespace

NEXT_STEP poll_step(DRIVER& driver, const PASS& pass) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& s = driver.state;
  // The log every pass: the guest's lines, and the signs that asking
  // VirtualBox (a costly command) can tell something new.
  vm.dump_guest_log_lines();
  POLL_INPUTS in;
  in.polled = s.vm_polled;
  in.polled_at = s.vm_polled_at;
  in.may_have_changed = vm.vm_state_may_have_changed;
  in.process_gone = vm_process_known(vm) && !pid_alive(vm.vm_process_id);
  if (!vm_poll_due(in, pass.started_at)) return go_on();
  // Cleared first: a state-change line the poll itself reads asks again.
  vm.vm_state_may_have_changed = false;
  s.vm_polled = true;
  s.vm_polled_at = pass.started_at;
  if (vm.poll_vm(true) == 0) return go_on();
  return end_pass(driver, kLostVirtualBox);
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
  // A lost heartbeat has the runtime's line already, a stop signal its own.
  if (!log_stop_signal() && pass.client.quit_request) {
    write_log_line("Client asked the task to quit.");
  }
  return end_pass(driver, kClientQuit);
}

NEXT_STEP abort_step(DRIVER& driver, const PASS& pass) {
  if (!pass.client.abort_request) return go_on();
  write_log_line("Client asked the task to abort.");
  return end_pass(driver, kStopped);
}

void confirm_vm_down(VBOX_BASE& vm) {
  // VirtualBox's answers may contradict each other; the end of the VM
  // process does not.
  for (int i = 0; i < kDownConfirmPolls; i++) {
    if (vm.is_up || vm.is_stuck || !vm_process_known(vm) ||
        !pid_alive(vm.vm_process_id)) {
      return;
    }
    sleep_seconds(1);
    vm.poll_vm(true);
  }
}

bool restart_after_crash(DRIVER& driver) {
  const VBOX_BASE& vm = driver.vm;
  VBOX_CHECKPOINT& record = driver.checkpoint;
  // Its process died ("aborted"), as an out-of-memory kill does; a VM in
  // guru meditation failed in itself. A restart restores the snapshot only
  // for a state file with CPU time.
  if (!vm.has_crashed || vm.is_stuck || vm.disable_automatic_checkpoints ||
      record.cpu_time <= 0 ||
      record.vm_crash_restarts >= kCrashRestartsInARow) {
    return false;
  }
  record.vm_crash_restarts++;
  // Uncounted, a crash that repeats would restart the task for ever.
  if (save_state_file(driver, record.elapsed_time,
                      driver.state.current_cpu_time) != 0) {
    record.vm_crash_restarts--;
    return false;
  }
  return true;
}

NEXT_STEP vm_state_step(DRIVER& driver, const PASS& pass) {
  VBOX_BASE& vm = driver.vm;
  if (!vm.is_up) confirm_vm_down(vm);
  if (!vm.is_up) {
    // Written just before the power-off, after the completion step looked.
    if (shared_file_exists(vm.completion_trigger_file)) {
      return completion_step(driver, pass);
    }
    if (vm.vm_log_shows_host_out_of_memory()) {
      return end_pass(driver, kHostOutOfMemory);
    }
    if (restart_after_crash(driver)) return end_pass(driver, kVmProcessDied);
    // The power-off of a VM in guru meditation leaves it "poweroff". A
    // guest that stops without the completion file its job names has not
    // finished its work.
    if (vm.has_crashed || vm.job_duration > driver.state.elapsed_time ||
        !vm.completion_trigger_file.empty()) {
      return end_pass(driver, kPrematureShutdown);
    }
    return end_pass(driver, kVmExited);
  }
  if (vm.vm_log_shows_guest_out_of_memory()) {
    return end_pass(driver, kGuestOutOfMemory);
  }
  return go_on();
}

NEXT_STEP network_switch_step(DRIVER& driver, const PASS& pass) {
  VBOX_BASE& vm = driver.vm;
  if (!vm.enable_network) return go_on();
  // The VM is touched only when the client's wish and network_cut differ, not on each pass.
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
  // Counted after the tests above, so passes with a paused VM or without a network do not count
  // towards the next poll.
  if (!count_traffic_poll(s)) return go_on();
  double total = 0;
  // A failed read keeps the old total, and an unchanged one causes no report.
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
    // Cleared only once the report is sent; after a failure the next pass tries again with the
    // totals of that time.
    s.traffic_report_pending = false;
  }
  return go_on();
}

NEXT_STEP pacing_step(DRIVER& driver, const PASS& pass) {
  PACING pacing = pace_pass(pass.started_at, monotonic_seconds());
  if (pacing.sleep > 0) sleep_seconds(pacing.sleep);
  if (!pass.client.suspended && !driver.vm.is_paused) {
    driver.state.elapsed_time += pacing.increment;
  }
  return go_on();
}
