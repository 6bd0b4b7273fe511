// What a phase or a monitoring pass step asks for next. Steps return one of
// these instead of ending the process themselves; carry_out is the one
// place in the driver that ends it.
#ifndef KELDRUN_DRIVER_NEXT_STEP_H_
#define KELDRUN_DRIVER_NEXT_STEP_H_

#include <string>

#include "driver/driver_state.h"

enum class STEP_KIND {
  GO_ON,           // continue with the next step
  FINISH,          // orvik_finish with `status` (and message and notice)
  TEMPORARY_EXIT,  // orvik_temporary_exit: the client retries later
  PLAIN_EXIT,      // end with `status` without orvik_finish (status 197)
};

// Why the job ends, where the status alone does not tell it.
enum class END_REASON {
  BY_STATUS,       // the status says it (see end_meaning)
  VM_POWERED_OFF,  // the VM powered itself off
};

struct NEXT_STEP {
  STEP_KIND kind = STEP_KIND::GO_ON;
  int status = 0;         // FINISH and PLAIN_EXIT: the exit status
  int delay = 86400;      // TEMPORARY_EXIT: seconds before the retry
  bool has_text = false;  // `text` is passed on (even when empty)
  std::string text;       // FINISH: the message; TEMPORARY_EXIT: reason
  bool notice = false;    // show the message or reason to the volunteer
  END_REASON reason = END_REASON::BY_STATUS;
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

// What the exit status of an ending `step` tells the volunteer, in a few
// words (the detailed cause has been logged before).
std::string end_meaning(const NEXT_STEP& step);
// The one line logged at every end, for example
// "Job end: status 0 (job complete); elapsed time 61.0 s; CPU time 3.2 s".
std::string end_line(const NEXT_STEP& step, double elapsed_time,
                     double cpu_time);

// Ends the process as `step` says, after a last status report with the CPU
// time, progress and byte counts of `state` and its end line with the job
// clock and CPU time; returns only for GO_ON. When the
// temporary-exit marker cannot be written, logs that and ends with status 0
// without a finish marker, so the client starts the task again. Main thread.
void carry_out(const NEXT_STEP& step, const DRIVER_STATE& state);

#endif  // KELDRUN_DRIVER_NEXT_STEP_H_
