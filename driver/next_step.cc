#include "driver/next_step.h"

#include "runtime/runtime_exit.h"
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

bool ends_process(const NEXT_STEP& step) {
  return step.kind != STEP_KIND::GO_ON;
}

void carry_out(const NEXT_STEP& step) {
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
