#include "runtime/runtime_state.h"

RUNTIME_STATE& runtime_state() {
  // Never destroyed: the timer thread and the alarm handler may still read
  // it while exit() runs the static destructors.
  static RUNTIME_STATE* state = new RUNTIME_STATE;
  return *state;
}
