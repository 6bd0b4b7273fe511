#include "driver/entry.h"

#include "driver/driver_state.h"
#include "driver/options.h"
#include "job/vbox_job.h"
#include "util/log_line.h"

namespace {

// Loads vbox_job.xml and announces its supervision settings. 0 or the
// parser's error number.
int load_job(VBOX_JOB& job) {
  int r = job.parse();
  if (r) {
    write_log_line("ERROR: Cannot parse job file: %d", r);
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

int keldrun_main(int argc, const char* const* argv) {
  DRIVER_STATE state;
  VBOX_JOB job;

  write_log_line("keldrun (%d.%d.%d): starting", kVersionMajor, kVersionMinor,
                 kVersionRevision);
  read_options(argc, argv, state);
  return load_job(job);
}
