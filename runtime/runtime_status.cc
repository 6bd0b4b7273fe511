/*
 * Copies the flags one by one, since atomics cannot be assigned as a whole; the timer thread may
 * write between two loads, so a copy can mix older and newer values.
 */
#include "runtime/runtime_status.h"

RuntimeStatus runtime_status;

RuntimeStatus& RuntimeStatus::operator=(const RuntimeStatus& other) {
  no_heartbeat = other.no_heartbeat.load();
  suspended = other.suspended.load();
  quit_request = other.quit_request.load();
  reread_request = other.reread_request.load();
  abort_request = other.abort_request.load();
  wss = other.wss.load();
  max_wss = other.max_wss.load();
  network_suspended = other.network_suspended.load();
  return *this;
}

void copy_runtime_status(RuntimeStatus& out) { out = runtime_status; }
