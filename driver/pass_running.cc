// The suspension step and the work of a pass while the VM runs: CPU time
// and guest exchange, progress, the status block, checkpoints, timed
// trickles, preferences and the end of a fixed-duration job.
#include <cstdio>

#include "driver/guest_exchange.h"
#include "driver/pass.h"
#include "driver/pass_ends.h"
#include "driver/shared_files.h"
#include "runtime/control.h"
#include "runtime/error_message.h"
#include "runtime/runtime_start.h"
#include "runtime/status_report.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/numbers.h"
#include "vm/vbm_popen.h"

namespace {

// Between exchanges current_cpu_time keeps its last reading, so progress reports and checkpoints
// may carry a CPU time several passes old.
void exchange_with_guest(DRIVER& driver, const PASS& pass) {
  DRIVER_STATE& s = driver.state;
  if (!pass.exchange) return;
  s.current_cpu_time = driver.vm.read_vm_cpu_time() + s.cpu_time_at_start;
  send_trickle_files(driver.vm);
  send_intermediate_uploads(driver.vm);
}

}  // namespace

void update_progress(DRIVER& driver) {
  const VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& s = driver.state;
  if (vm.job_duration != 0) {
    s.fraction_done = duration_fraction(s.elapsed_time, vm.job_duration);
  } else if (!vm.fraction_done_filename.empty()) {
    double value = 0;
    bool read = read_fraction_done_file(vm.fraction_done_filename, value);
    s.fraction_done = read ? value : kDefaultFraction;
  }
  // Both sources give at most 1 (the file's value is clamped on reading).
}

namespace {

void report_progress(DRIVER& driver) {
  const DRIVER_STATE& s = driver.state;
  update_progress(driver);
  send_status_report(s.current_cpu_time, s.checkpoint_cpu_time,
                     s.fraction_done);
}

void log_status_block(DRIVER& driver) {
  DRIVER_STATE& s = driver.state;
  if (!status_block_due(s)) return;
  // The mark moves to the present time, not by one period: a block written at 6004 makes the next
  // one due at 12004.
  s.status_reported_at = s.elapsed_time;
  if (driver.vm.job_duration != 0) {
    write_log_line("Status Report: Job Duration: '%f'", driver.vm.job_duration);
  }
  if (s.elapsed_time != 0) {
    write_log_line("Status Report: Elapsed Time: '%f'", s.elapsed_time);
  }
  write_log_line("Status Report: CPU Time: '%f'", s.current_cpu_time);
  if (driver.init_data.global_prefs.daily_xfer_limit_mb != 0) {
    write_log_line("Status Report: Network Bytes Sent (Total): '%f'",
                   s.bytes_sent);
    write_log_line("Status Report: Network Bytes Received (Total): '%f'",
                   s.bytes_received);
  }
  driver.vm.status_report_hook();
}

// The comparison is strict, so a 3600 second job goes on at exactly 3600 and ends on the first
// pass beyond it. A duration of 0 means the job has no fixed end.
NEXT_STEP duration_end(DRIVER& driver) {
  VBOX_BASE& vm = driver.vm;
  if (vm.job_duration == 0 || driver.state.elapsed_time <= vm.job_duration) {
    return go_on();
  }
  return end_pass(driver, kDurationReached);
}

}  // namespace

NEXT_STEP suspension_step(DRIVER& driver, const PASS& pass) {
  VBOX_BASE& vm = driver.vm;
  if (pass.client.suspended) {
    if (!vm.is_paused) write_log_line("Client asked the task to suspend.");
    if (!vm.is_paused && vm.pause_vm() == VBM_SESSION_LOCKED) {
      return end_pass(driver, kUnmanageableVm,
                      "ERROR: VM task failed to pause, rescheduling task "
                      "for a later time.");
    }
    return go_on();
  }
  if (vm.is_paused) write_log_line("Client asked the task to resume.");
  if (vm.is_paused && vm.resume_vm() == VBM_SESSION_LOCKED) {
    return end_pass(driver, kUnmanageableVm,
                    "ERROR: VM task failed to resume, rescheduling task "
                    "for a later time.");
  }
  return running_work(driver, pass);
}

// The exchange comes first so that the progress report, status block and checkpoint use the CPU
// time just read. The duration check comes last, so the final progress is sent before the VM is
// torn down.
NEXT_STEP running_work(DRIVER& driver, const PASS& pass) {
  DRIVER_STATE& s = driver.state;
  exchange_with_guest(driver, pass);
  report_progress(driver);
  log_status_block(driver);
  NEXT_STEP next = checkpoint_step(driver);
  // A failed checkpoint has already powered the VM off, so nothing below may run.
  if (ends_process(next)) return next;
  if (s.trickle_interval != 0) {
    send_timed_trickle(s.elapsed_time, s.trickle_interval, s.last_trickle_at);
  }
  preference_step(driver);
  return duration_end(driver);
}

int save_state_file(DRIVER& driver, double elapsed_time, double cpu_time) {
  // Later runs must keep these ports, also after an end before the
  // hand-over.
  driver.checkpoint.webapi_port = driver.vm.pf_host_port;
  driver.checkpoint.remote_desktop_port = driver.vm.remote_desktop_port;
  int r = driver.checkpoint.save(elapsed_time, cpu_time);
  if (r) {
    write_log_line(
        "ERROR: Cannot write the state file vbox_checkpoint.xml: %s (%d)",
        error_message(r), r);
  }
  return r;
}

int save_checkpoint(DRIVER& driver) {
  DRIVER_STATE& s = driver.state;
  int r = driver.vm.take_checkpoint_snapshot(s.elapsed_time);
  if (r) return r;
  // The CPU time of this moment, not of the last tenth pass: a restart
  // restores a snapshot only for a state file with CPU time.
  s.current_cpu_time = driver.vm.read_vm_cpu_time() + s.cpu_time_at_start;
  // A run past a checkpoint ends a series of restarts after crashes. A
  // snapshot without its state file is no checkpoint: the client is not
  // told of one.
  int32_t& restarts = driver.checkpoint.vm_crash_restarts;
  const int32_t restarts_before = restarts;
  restarts = 0;
  r = save_state_file(driver, s.elapsed_time, s.current_cpu_time);
  if (r) {
    restarts = restarts_before;
    return r;
  }
  checkpoint_done();
  return 0;
}

NEXT_STEP checkpoint_step(DRIVER& driver) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& s = driver.state;
  // The interval first: checkpoint_due enters a protected section each
  // time it answers true, and only checkpoint_done leaves it, so asking
  // while the interval is not reached would nest one section per pass.
  if (!checkpoint_interval_reached(s, vm.disable_automatic_checkpoints)) {
    return go_on();
  }
  if (!checkpoint_due()) return go_on();
  // The offset delays one checkpoint only. With an interval of 600 and an offset of 120, the first
  // is due after 720 seconds and later ones after 600.
  if (s.checkpoint_offset > 0) s.checkpoint_offset = 0;
  int r = save_checkpoint(driver);
  if (r != 0) {
    char message[256];
    snprintf(message, sizeof(message),
             "ERROR: Checkpoint maintenance failed, rescheduling task for a "
             "later time. (%d)",
             r);
    return end_pass(driver, kUnmanageableVm, message);
  }
  // Both marks move only on success. The first starts the next interval, the second is the
  // checkpoint CPU time that report_progress sends from the next pass on.
  s.checkpoint_elapsed_time = s.elapsed_time;
  s.checkpoint_cpu_time = s.current_cpu_time;
  return go_on();
}

void apply_throttles(const INIT_DATA& init_data, VBOX_BASE& vm) {
  const GLOBAL_PREFS& prefs = init_data.global_prefs;
  vm.set_cpu_cap(cpu_cap_percent(prefs.cpu_usage_limit));
  int32_t cap = 0;
  // The lower limit wins: 51200 bytes up and 20480 down give a cap of 20. With neither set,
  // set_network_cap is not called, so a cap set earlier is not lifted here.
  if (network_cap_kilobytes(prefs.max_bytes_sec_up, prefs.max_bytes_sec_down,
                            cap)) {
    vm.set_network_cap(cap);
  }
}

void preference_step(DRIVER& driver) {
  // Test and clear at once, so a request arriving meanwhile is kept.
  if (!runtime_status.reread_request.exchange(0)) return;
  write_log_line("Preference change detected");
  // The order matters: the data is loaded, copied into the driver, and only then read by the
  // throttles and the interval below.
  load_init_data();
  copy_init_data(driver.init_data);
  apply_throttles(driver.init_data, driver.vm);
  double period = driver.init_data.checkpoint_period;
  double minimum = driver.vm.minimum_checkpoint_interval;
  // A preference of 60 with a job minimum of 600 gives 600. The time of the last checkpoint is
  // untouched, so the new interval counts from there.
  driver.state.checkpoint_interval = checkpoint_interval_for(period, minimum);
  write_log_line(
      "Setting checkpoint interval to %d seconds. (Higher value of "
      "(Preference: %d seconds) or (Vbox_job.xml: %d seconds))",
      to_int32(driver.state.checkpoint_interval), to_int32(period),
      to_int32(minimum));
}
