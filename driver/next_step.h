// What a phase or a monitoring pass step asks for next. Steps return one of
// these instead of ending the process themselves; carry_out ends it for
// them, and every end, the runtime's own included, passes through the one
// seam that sees the whole driver.
#ifndef KELDRUN_DRIVER_NEXT_STEP_H_
#define KELDRUN_DRIVER_NEXT_STEP_H_

#include <string>

#include "runtime/job_end.h"

struct DRIVER;

enum class STEP_KIND {
  GO_ON,           // continue with the next step
  FINISH,          // orvik_finish with `status` (and message and notice)
  TEMPORARY_EXIT,  // orvik_temporary_exit: the client retries later
  PLAIN_EXIT,      // end with `status` without orvik_finish (status 197)
};

struct NEXT_STEP {
  STEP_KIND kind = STEP_KIND::GO_ON;
  int status = 0;         // FINISH and PLAIN_EXIT: the exit status
  int delay = 86400;      // TEMPORARY_EXIT: seconds before the retry
  bool has_text = false;  // `text` is passed on (even when empty)
  // FINISH: the message; TEMPORARY_EXIT: the reason. A guest's reason is
  // kept even when it is not passed on.
  std::string text;
  bool notice = false;  // show the message or reason to the volunteer
  END_REASON reason = END_REASON::BY_STATUS;  // TEMPORARY_EXIT for those
};

NEXT_STEP go_on();
NEXT_STEP finish(int status);
NEXT_STEP finish_with_message(int status, const std::string& message,
                              bool notice);
// Without a reason when `reason` is null.
NEXT_STEP temporary_exit(int delay, const char* reason, bool notice);
NEXT_STEP plain_exit(int status);
// `step` with `reason` as its cause.
NEXT_STEP because(NEXT_STEP step, END_REASON reason);

bool ends_process(const NEXT_STEP& step);

// The end an ending `step` reports (a temporary exit's status is 0).
JOB_END job_end_of(const NEXT_STEP& step);

// Ends the process as `step` says, after a last status report with the CPU
// time, progress and byte counts of the driver's state and the end's report
// (report_end, so through the driver's end seam); returns only for GO_ON.
// When the temporary-exit marker cannot be written, logs that and ends with
// status 0 without a finish marker, so the client starts the task again.
// Main thread.
void carry_out(DRIVER& driver, const NEXT_STEP& step);

// From construction to destruction of `driver`, every end the runtime
// reports passes through it: the one place for what must happen at each
// end (today its end line with the driver's job clock). The crash's end
// only reads that clock.
void attach_end_seam(DRIVER& driver);
void detach_end_seam(DRIVER& driver);

#endif  // KELDRUN_DRIVER_NEXT_STEP_H_
