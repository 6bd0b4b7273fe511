// Puts arbitrary bytes in the client's mailboxes (no terminator promised)
// and lets the timer thread's handlers take them as liveness, trickle-in
// and control messages. The runtime only sets its flags (act_on_control
// off), so no message ends the process.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_slot.h"
#include "runtime/channels.h"
#include "runtime/control.h"
#include "runtime/runtime_state.h"
#include "runtime/runtime_status.h"
#include "runtime/timer.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"

namespace {

// What the client left in one mailbox, as the timer thread reads it.
bool take(const uint8_t* data, size_t size, char* message) {
  MessageSlot slot;
  memset(&slot, 0, sizeof(slot));
  memcpy(slot.text, data, size < sizeof(slot.text) ? size : sizeof(slot.text));
  slot.full = 1;
  return take_message(slot, message, kMessageSize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_fuzz_slot(argc, argv);  // an upload notice lists the slot
  runtime_state().options = RuntimeOptions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runtime_status = RuntimeStatus();
  TIMER_STATE& ts = timer_state();
  ts.protected_depth = size % 2;  // inside and outside a protected section
  ts.suspend_deferred = false;
  char message[kMessageSize];
  if (!take(data, size, message)) __builtin_trap();
  handle_liveness_message(message);
  handle_trickle_in(message);
  if (!handle_control_message(message)) __builtin_trap();  // asked to exit
  clear_upload_status_list();
  return 0;
}
