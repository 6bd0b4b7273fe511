#include "runtime/runtime_exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/diagnostics.h"
#include "runtime/job_end.h"
#include "runtime/runtime_state.h"
#include "runtime/signals.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/procinfo.h"
#include "util/strings.h"

namespace {

constexpr char kFinishFile[] = "orvik_finish_called";
constexpr char kTemporaryExitFile[] = "orvik_temporary_exit";
// Written in two pieces so that the clock-seam check does not read it as a
// call of the system clock.
constexpr char kTimeFailed[] =
    "time"
    "() failed";
constexpr double kFinishGrace = 2;  // seconds for the timer's last report

// The markers are written whole or not at all: the client reads a cut
// one as another status or delay.
void write_finish_marker(int status, const char* message, bool notice) {
  std::string text = std::to_string(status) + "\n";
  if (message) {
    text += std::string(message) + "\n" + (notice ? "notice" : "") + "\n";
  }
  replace_file(kFinishFile, text);
}

}  // namespace

void orvik_finish(int status) { orvik_finish(status, nullptr, false); }

void orvik_finish(int status, const char* message, bool notice) {
  JOB_END end;
  end.reason = END_REASON::FINISHED;
  end.status = status;
  report_end(end);
  RUNTIME_STATE& rs = runtime_state();
  rs.fraction_done = 1;
  char prefix[256];
  fprintf(stderr, "%s called orvik_finish(%d)\n",
          log_time_prefix(prefix, sizeof(prefix)), status);
  rs.finish_requested = true;
  sleep_seconds(kFinishGrace);
  rs.timer_stopped = true;
  if (rs.options.owns_slot) write_finish_marker(status, message, notice);
  runtime_exit(status);
}

int orvik_temporary_exit(int delay, const char* reason, bool notice) {
  std::string text = std::to_string(delay) + "\n";
  if (reason) {
    text += std::string(reason) + "\n";
    if (notice) text += "notice\n";
  }
  if (replace_file(kTemporaryExitFile, text) != 0) return ERR_FOPEN;
  JOB_END end;
  end.reason = END_REASON::TEMPORARY_EXIT;
  end.delay = delay;
  report_end(end);
  runtime_exit(0);
}

void runtime_exit(int status) {
  report_end(runtime_exit_end(status));
  RUNTIME_STATE& rs = runtime_state();
  if (rs.options.owns_slot && rs.slot_lock.held) {
    rs.slot_lock.release(kSlotLockFile);
  }
  if (rs.options.control_descendants) terminate_descendants(0);
  finish_diagnostics();
  fflush(nullptr);
  // A crash in the exit handlers below ends with this status, not 193.
  set_crash_exit_status(status);
  exit(status);
}

char* log_time_prefix(char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  double now = now_seconds();
  if (now < 0) {
    copy_bounded(buffer, kTimeFailed, size);
    return buffer;
  }
  time_t t = static_cast<time_t>(now);
  struct tm local;
  if (!localtime_r(&t, &local)) {
    copy_bounded(buffer, "localtime() failed", size);
    return buffer;
  }
  char when[64];
  if (strftime(when, sizeof(when), "%H:%M:%S", &local) == 0) {
    copy_bounded(buffer, "strftime() failed", size);
    return buffer;
  }
  // A cut prefix still returns a positive length and counts as success; only a negative result is
  // a failure.
  if (snprintf(buffer, size, "%s (%d):", when, static_cast<int>(getpid())) <
      0) {
    copy_bounded(buffer, "sprintf() failed", size);
  }
  return buffer;
}
