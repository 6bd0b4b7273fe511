// Everything the driver's phases and monitoring passes work on. One
// instance, owned by the entry function for the whole run.
#ifndef KELDRUN_DRIVER_DRIVER_H_
#define KELDRUN_DRIVER_DRIVER_H_

#include "driver/driver_state.h"
#include "driver/next_step.h"
#include "initdata/init_data.h"
#include "job/vbox_checkpoint.h"
#include "runtime/runtime_status.h"
#include "runtime/signals.h"
#include "vm/vbox_base.h"

// The bring-up's last question before the start, put to the client runtime
// on the controller's behalf. A stop signal is logged as it is heard.
inline bool client_quit_or_gone() {
  log_stop_signal();
  return runtime_status.no_heartbeat || runtime_status.quit_request;
}

// Whether a command run for the driver is to be cut short: the client has
// asked the task to quit or to abort, or has gone away.
inline bool client_asks_end() {
  return client_quit_or_gone() || runtime_status.abort_request;
}

struct DRIVER {
  // Hands the controller what it may know of the client.
  explicit DRIVER(VBOX_BASE& controller) : vm(controller) {
    vm.init_data = &init_data;
    vm.client_wants_stop = client_quit_or_gone;
    // The ends the runtime takes itself pass through this driver too.
    attach_end_seam(*this);
  }
  ~DRIVER() { detach_end_seam(*this); }
  DRIVER(const DRIVER&) = delete;
  DRIVER& operator=(const DRIVER&) = delete;

  DRIVER_STATE state;
  INIT_DATA init_data;         // the driver's own copy of the client's
  VBOX_CHECKPOINT checkpoint;  // vbox_checkpoint.xml
  VBOX_BASE& vm;               // the one controller; also the job
};

#endif  // KELDRUN_DRIVER_DRIVER_H_
