#include "driver/entry.h"

#include "driver/bring_up.h"
#include "driver/driver.h"
#include "driver/handover.h"
#include "driver/next_step.h"
#include "driver/options.h"
#include "driver/startup_checks.h"
#include "job/vbox_job.h"
#include "runtime/diagnostics.h"
#include "runtime/runtime_start.h"
#include "util/log_line.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

// Standard error into stderr.txt (appended, unbuffered) and crash handling.
constexpr int kDriverDiagnostics = 0x227;

// The runtime holds the slot lock and keeps RuntimeStatus up to date; the
// driver sends its own status reports and acts on the control flags.
RuntimeOptions driver_runtime_options() {
  RuntimeOptions options;
  options.owns_slot = 1;
  options.watch_client = 1;
  options.obey_control_messages = 1;
  return options;
}

// Loads vbox_job.xml and announces its supervision settings. 0 or the
// parser's error number.
int load_job(VBOX_JOB& job) {
  std::string why;
  int r = job.parse(&why);
  if (r) {
    write_log_line("ERROR: Cannot parse job file: %d", r);
    write_log_line("%s", why.c_str());
    return r;
  }
  write_log_line("Detected: Minimum checkpoint interval (%f seconds)",
                 job.minimum_checkpoint_interval);
  if (!job.heartbeat_filename.empty()) {
    write_log_line("Detected: Heartbeat check (file: '%s' every %f seconds)",
                   job.heartbeat_filename.c_str(),
                   job.minimum_heartbeat_interval);
  }
  return 0;
}

}  // namespace

void keldrun_main(int argc, const char* const* argv) {
  start_diagnostics(kDriverDiagnostics);
  orvik_start_runtime(driver_runtime_options());

  write_log_line("keldrun (%d.%d.%d): starting", kVersionMajor, kVersionMinor,
                 kVersionRevision);

  // The one controller; it lives until the process ends.
  DRIVER driver(*new vboxmanage::VBOX_VM);
  load_init_data();
  copy_init_data(driver.init_data);
  carry_out(driver, prepare_host(driver));

  read_options(argc, argv, driver.state);
  draw_checkpoint_offset(driver);
  carry_out(driver, check_configuration(driver));

  int r = load_job(driver.vm);
  if (r) {
    // The job as far as it was read names the VM's media.
    name_vm(driver);
    remove_earlier_vm(driver.vm);
    carry_out(driver, finish(r));
  }
  prepare_vm_settings(driver);

  carry_out(driver, bring_up(driver));
  hand_over(driver);
}
