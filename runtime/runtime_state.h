// Process-wide state of the client runtime that start-up, the timer thread,
// the alarm handler and the exit path share. One instance, runtime_state().
#ifndef KELDRUN_RUNTIME_RUNTIME_STATE_H_
#define KELDRUN_RUNTIME_RUNTIME_STATE_H_

#include <atomic>
#include <cstdint>

#include "initdata/init_data.h"
#include "util/write_lock.h"

// Slot files of the runtime, relative to the slot directory.
constexpr char kSlotLockFile[] = "orvik_lockfile";
constexpr char kInitDataFile[] = "init_data.xml";

// Eight 32-bit flags, copied into the runtime at start-up.
struct RuntimeOptions {
  int32_t main_program = 0;            // stored, never consulted
  int32_t owns_slot = 0;               // slot lock, orvik_finish_called
  int32_t watch_client = 0;            // heartbeat and client-process watch
  int32_t obey_control_messages = 0;   // read suspend/resume/quit/abort
  int32_t report_status_by_timer = 0;  // timer thread sends status reports
  int32_t act_on_control = 0;          // runtime acts itself, else flags only
  int32_t fork_worker = 0;             // supervising-parent mode
  int32_t control_descendants = 0;     // stop/continue/terminate children
};

struct RUNTIME_STATE {
  RuntimeOptions options;               // main thread writes at start-up only
  std::atomic<bool> standalone{false};  // no client, no shared memory
  WRITE_LOCK slot_lock;                 // on orvik_lockfile; main thread
  INIT_DATA init_data;  // the runtime's own record; see load_init_data
  // Copies of init_data fields that load_init_data stores after every
  // load; the timer thread reads these, never init_data itself.
  std::atomic<int32_t> client_pid{0};          // 0 = not given
  std::atomic<double> fraction_done_start{0};  // timer reports scale
  std::atomic<double> fraction_done_end{1};    // fraction_done into these
  double initial_cpu = 0;                    // wu_cpu_time at start-up, seconds
  std::atomic<double> last_reported_cpu{0};  // seconds
  std::atomic<double> last_checkpoint_cpu{0};  // seconds
  std::atomic<double> fraction_done{-1};       // -1 = nothing reported
  std::atomic<int> checkpoint_countdown{0};    // seconds to a checkpoint
  std::atomic<int> heartbeat_deadline{0};      // in timer ticks
  std::atomic<bool> finish_requested{false};   // timer sends a last report
  std::atomic<bool> timer_stopped{false};      // timer goes quiet
};

RUNTIME_STATE& runtime_state();

#endif  // KELDRUN_RUNTIME_RUNTIME_STATE_H_
