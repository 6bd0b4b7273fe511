// The program's own state files in the slot: vbox_checkpoint.xml (the job
// clock and the host ports across restarts), vbox_webapi.xml and
// vbox_remote_desktop.xml (the ports for readers outside the program).
#ifndef KELDRUN_JOB_VBOX_CHECKPOINT_H_
#define KELDRUN_JOB_VBOX_CHECKPOINT_H_

#include <cstdint>

// The largest restart count the state file holds.
constexpr int32_t kMaxCrashRestarts = 1000;

struct VBOX_CHECKPOINT {
  double elapsed_time = 0;          // seconds of job time at the last save
  double cpu_time = 0;              // seconds of job CPU time at the last save
  int32_t webapi_port = 0;          // host port of the web application; 0 none
  int32_t remote_desktop_port = 0;  // host port of the remote desktop; 0 none
  // Restarts in a row after the VM process died, each from the checkpoint
  // snapshot; written only when not 0.
  int32_t vm_crash_restarts = 0;

  // Reads vbox_checkpoint.xml from the working directory. 0; -108 when it
  // is missing or cannot be opened; -112 for a wrong root or a file that
  // ends early (fields read so far are kept). A time that is NaN, negative
  // or beyond kLargestCountable is logged and gives -112 with the record as it
  // was, as for a file that cannot be read; a port outside 0..65535 is
  // logged and becomes 0 (none); a restart count below 0 is logged and
  // becomes 0, one above kMaxCrashRestarts becomes that.
  int parse();
  // Stores the two times and writes the three files, each through a
  // temporary file and a rename; the port files only when they do not exist
  // yet. The result of writing vbox_checkpoint.xml: 0, ERR_FOPEN or
  // ERR_WRITE (the old file then stands whole).
  int save(double elapsed, double cpu);
};

#endif  // KELDRUN_JOB_VBOX_CHECKPOINT_H_
