// The driver's state for the whole run: job clock, counters and trigger
// state. One instance, owned by the entry function. Times are seconds;
// "elapsed" is job time counted by the monitoring loop, not wall time.
#ifndef KELDRUN_DRIVER_DRIVER_STATE_H_
#define KELDRUN_DRIVER_DRIVER_STATE_H_

#include <cstdint>
#include <string>

struct DRIVER_STATE {
  double trickle_interval = 0;     // elapsed seconds between trickles; 0 off
  double requested_threads = 0;    // --nthreads; 0 = the client's count
  double requested_memory_mb = 0;  // --memory_size_mb; 0 = the job's
  int32_t image_number = 0;        // --vmimage; 0 = unnumbered disk image
  bool register_only = false;      // stop once the VM is registered
  double checkpoint_offset = 0;    // added once to the first interval
  double checkpoint_interval = 0;  // from the preferences
  double elapsed_time = 0;         // job time so far
  double cpu_time_at_start = 0;    // from the checkpoint file
  double current_cpu_time = 0;
  double checkpoint_elapsed_time = 0;  // elapsed time of the last checkpoint
  double checkpoint_cpu_time = 0;      // CPU time of the last checkpoint
  double fraction_done = 0;            // 0..1
  double bytes_sent = 0;
  double bytes_received = 0;
  double heartbeat_seen_at = 0;  // elapsed time of the last heartbeat
  int64_t heartbeat_mtime = 0;   // seconds since the epoch, 64-bit
  bool first_heartbeat_check = true;
  double status_reported_at = 0;
  double last_trickle_at = 0;     // elapsed time of the last timed trickle
  int32_t traffic_passes = 0;     // passes counted for the traffic poll
  int32_t traffic_polled_at = 0;  // traffic_passes at the last poll
  bool traffic_report_pending = false;
  int32_t pass_count = 0;         // monitoring passes so far
  int32_t exchanged_at_pass = 0;  // pass_count of the last guest exchange
  double pass_started_at = 0;     // monotonic clock
  bool vm_polled = false;         // the poll step has asked for the state
  double vm_polled_at = 0;        // monotonic clock of its last poll
  int32_t trigger_status = 0;     // status read from a trigger file
  std::string trigger_message;
  bool trigger_notice = false;
  int32_t temporary_exit_delay = 86400;  // seconds before the client retries
};

#endif  // KELDRUN_DRIVER_DRIVER_STATE_H_
