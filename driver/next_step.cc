#include "driver/next_step.h"

#include <cstdio>

#include "driver/codes.h"
#include "runtime/error_message.h"
#include "runtime/job_end.h"
#include "runtime/runtime_exit.h"
#include "runtime/status_report.h"
#include "util/log_line.h"

NEXT_STEP go_on() { return NEXT_STEP(); }

NEXT_STEP finish(int status) {
  NEXT_STEP step;
  step.kind = STEP_KIND::FINISH;
  step.status = status;
  return step;
}

NEXT_STEP finish_with_message(int status, const std::string& message,
                              bool notice) {
  NEXT_STEP step = finish(status);
  step.has_text = true;
  step.text = message;
  step.notice = notice;
  return step;
}

NEXT_STEP temporary_exit(int delay, const char* reason, bool notice) {
  NEXT_STEP step;
  step.kind = STEP_KIND::TEMPORARY_EXIT;
  step.delay = delay;
  step.has_text = reason != nullptr;
  if (reason) step.text = reason;
  step.notice = notice;
  return step;
}

NEXT_STEP plain_exit(int status) {
  NEXT_STEP step;
  step.kind = STEP_KIND::PLAIN_EXIT;
  step.status = status;
  return step;
}

NEXT_STEP because(NEXT_STEP step, END_REASON reason) {
  step.reason = reason;
  return step;
}

bool ends_process(const NEXT_STEP& step) {
  return step.kind != STEP_KIND::GO_ON;
}

std::string end_meaning(const NEXT_STEP& step) {
  if (step.kind == STEP_KIND::TEMPORARY_EXIT) {
    return temporary_exit_meaning(step.delay);
  }
  if (step.reason == END_REASON::VM_POWERED_OFF && step.status == 0) {
    return "the VM powered itself off";
  }
  switch (step.status) {
    case 0:
      return "job complete";
    case STATUS_STOPPED_EARLY:
      return "aborted, guest heartbeat missing, or the VM stopped early";
    case STATUS_DURATION_USED_UP:
      return "the job's duration was used up before the start";
    case STATUS_GUEST_OUT_OF_MEMORY:
      return "the guest ran out of memory";
    case STATUS_ACCELERATION_FAILED:
      return "hardware acceleration unavailable";
  }
  // The program's own error numbers lie well above VirtualBox's result
  // codes, which pass through as negative 32-bit values.
  if (step.status < 0 && step.status > -1000) {
    return std::string("error: ") + error_message(step.status);
  }
  if (step.status < 0) {
    char text[64];
    snprintf(text, sizeof(text), "VirtualBox error 0x%08X",
             static_cast<unsigned>(step.status));
    return text;
  }
  return "the status the guest or the VM ended with";
}

std::string end_line(const NEXT_STEP& step, double elapsed_time,
                     double cpu_time) {
  const int status = step.kind == STEP_KIND::TEMPORARY_EXIT ? 0 : step.status;
  return job_end_line(status, end_meaning(step), elapsed_time, cpu_time);
}

void carry_out(const NEXT_STEP& step, const DRIVER_STATE& state) {
  if (!ends_process(step)) return;
  // The client's CPU time and progress of this moment, not of the last
  // pass: credit and progress the volunteer would otherwise lose.
  send_last_status_report(state.current_cpu_time, state.checkpoint_cpu_time,
                          state.fraction_done, state.bytes_sent,
                          state.bytes_received);
  log_job_end_line(end_line(step, state.elapsed_time, state.current_cpu_time));
  switch (step.kind) {
    case STEP_KIND::GO_ON:
      return;
    case STEP_KIND::FINISH:
      if (step.has_text) {
        orvik_finish(step.status, step.text.c_str(), step.notice);
      }
      orvik_finish(step.status);
    case STEP_KIND::TEMPORARY_EXIT: {
      int r = orvik_temporary_exit(
          step.delay, step.has_text ? step.text.c_str() : nullptr, step.notice);
      // Going on with a VM that may already be powered off helps nobody;
      // without either marker the client simply starts the task again.
      write_log_line(
          "ERROR: Cannot write the temporary exit marker (%d); exiting so "
          "that the task is started again.",
          r);
      runtime_exit(0);
    }
    case STEP_KIND::PLAIN_EXIT:
      runtime_exit(step.status);
  }
}
