#include "driver/entry.h"

#include "driver/driver_state.h"
#include "driver/options.h"
#include "initdata/init_data.h"
#include "job/vbox_job.h"
#include "runtime/diagnostics.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_start.h"
#include "util/log_line.h"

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
  DRIVER_STATE state;
  INIT_DATA init_data;  // the driver's own copy of the client's record
  VBOX_JOB job;

  start_diagnostics(kDriverDiagnostics);
  orvik_start_runtime(driver_runtime_options());

  write_log_line("keldrun (%d.%d.%d): starting", kVersionMajor, kVersionMinor,
                 kVersionRevision);

  load_init_data();
  copy_init_data(init_data);

  read_options(argc, argv, state);
  orvik_finish(load_job(job));
}
