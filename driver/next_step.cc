#include "driver/next_step.h"

#include "driver/driver.h"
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
  step.reason = END_REASON::TEMPORARY_EXIT;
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

JOB_END job_end_of(const NEXT_STEP& step) {
  JOB_END end;
  end.reason = step.reason;
  if (step.kind == STEP_KIND::TEMPORARY_EXIT) {
    end.reason = END_REASON::TEMPORARY_EXIT;
    end.delay = step.delay;
  } else {
    end.status = step.status;
  }
  return end;
}

namespace {

// What every end does with the whole driver in view, whoever carries it
// out: the driver's phases and passes, or the runtime for its own ends.
void end_seam(const JOB_END& end, void* context) {
  const DRIVER& driver = *static_cast<const DRIVER*>(context);
  log_job_end_line(end, driver.state.elapsed_time,
                   driver.state.current_cpu_time);
}

}  // namespace

void attach_end_seam(DRIVER& driver) {
  END_HOOK hook;
  hook.on_end = end_seam;
  hook.context = &driver;
  hook.elapsed_time = &driver.state.elapsed_time;
  hook.cpu_time = &driver.state.current_cpu_time;
  set_end_hook(hook);
}

void detach_end_seam(DRIVER& driver) { clear_end_hook(&driver); }

void carry_out(DRIVER& driver, const NEXT_STEP& step) {
  if (!ends_process(step)) return;
  const DRIVER_STATE& state = driver.state;
  // The client's CPU time and progress of this moment, not of the last
  // pass: credit and progress the volunteer would otherwise lose.
  send_last_status_report(state.current_cpu_time, state.checkpoint_cpu_time,
                          state.fraction_done, state.bytes_sent,
                          state.bytes_received);
  report_end(job_end_of(step));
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
