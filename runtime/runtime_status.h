// The control state the client asked for, as the timer thread keeps it. One
// process-wide instance, runtime_status, that the driver reads directly.
#ifndef KELDRUN_RUNTIME_RUNTIME_STATUS_H_
#define KELDRUN_RUNTIME_RUNTIME_STATUS_H_

#include <atomic>
#include <cstdint>

// Every field is a single atomic value, so the timer thread can write it
// while the driver reads it. Copies (copy_runtime_status, the graphics
// reader) load and store field by field.
struct RuntimeStatus {
  // Timer thread writes; driver reads. Client gone or heartbeats missing.
  std::atomic<int32_t> no_heartbeat{0};
  // Timer thread and leave_protected_section write; driver and the alarm
  // handler read.
  std::atomic<int32_t> suspended{0};
  // Timer thread writes (stays set); driver reads.
  std::atomic<int32_t> quit_request{0};
  // Timer thread sets; the driver sets it once at start-up and clears it
  // after re-reading init_data.xml.
  std::atomic<int32_t> reread_request{0};
  // Timer thread writes (stays set); driver reads.
  std::atomic<int32_t> abort_request{0};
  // Timer thread writes; bytes of working set the client reports.
  std::atomic<double> wss{0};
  // Timer thread writes; bytes of working-set limit the client reports.
  std::atomic<double> max_wss{0};
  // Timer thread writes; the client suspended network use.
  std::atomic<int32_t> network_suspended{0};

  RuntimeStatus() = default;
  RuntimeStatus(const RuntimeStatus& other) { *this = other; }
  RuntimeStatus& operator=(const RuntimeStatus& other);
};

extern RuntimeStatus runtime_status;

// Copies runtime_status into `out`, field by field. Any thread.
void copy_runtime_status(RuntimeStatus& out);

#endif  // KELDRUN_RUNTIME_RUNTIME_STATUS_H_
