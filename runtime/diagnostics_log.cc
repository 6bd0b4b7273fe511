// The trace line writer and the size-based rotation of the two log files.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/diagnostics.h"
#include "runtime/diagnostics_state.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/files.h"

namespace {

constexpr int kTraceSize = 4096;

// asctime's 24-character form of the local time, without its line end.
void trace_time(char* out, size_t size) {
  time_t t = static_cast<time_t>(now_seconds());
  char text[64] = {0};
  struct tm local;
  if (localtime_r(&t, &local)) asctime_r(&local, text);
  text[strcspn(text, "\r\n")] = '\0';
  snprintf(out, size, "%s", text);
}

// Copies the file to its .old path and reopens `stream` on it emptied.
// ERR_FOPEN when the stream is already gone or the reopen fails.
int rotate_one(const char* path, const char* old_path, FILE* stream,
               FILE*& kept, bool& lost, double& bytes, bool unbuffered) {
  if (!kept) return ERR_FOPEN;
  fflush(kept);
  copy_file_contents(path, old_path);
  bytes = 0;
  kept = freopen(path, "w", stream);
  if (!kept) {
    lost = true;
    return ERR_FOPEN;
  }
  if (unbuffered) setvbuf(kept, nullptr, _IONBF, 0);
  return 0;
}

}  // namespace

int trace_line(const char* format, ...) {
  DIAGNOSTICS_STATE& d = diagnostics_state();
  if (!(d.flags & (DIAG_TRACE_TO_STDERR | DIAG_TRACE_TO_STDOUT))) return 0;
  char message[kTraceSize];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  char when[64];
  trace_time(when, sizeof(when));

  int count = 0;
  // A stream closed by a failed rotation is not written to any more.
  if ((d.flags & DIAG_TRACE_TO_STDERR) && !d.stderr_lost) {
    count = fprintf(stderr, "[%s] TRACE: %s\n", when, message);
    if (count > 0) d.stderr_bytes += count;
  }
  if ((d.flags & DIAG_TRACE_TO_STDOUT) && !d.stdout_lost) {
    count = fprintf(stdout, "[%s] TRACE: %s\n", when, message);
    if (count > 0) d.stdout_bytes += count;
  }
  return count;
}

void set_log_size_limits(int stdout_limit, int stderr_limit) {
  DIAGNOSTICS_STATE& d = diagnostics_state();
  if (stdout_limit) d.stdout_limit = stdout_limit;
  if (stderr_limit) d.stderr_limit = stderr_limit;
}

int rotate_logs() {
  DIAGNOSTICS_STATE& d = diagnostics_state();
  if ((d.flags & DIAG_STDERR_APPEND) && d.stderr_bytes > d.stderr_limit) {
    int rc = rotate_one(d.stderr_path, d.stderr_old_path, stderr,
                        d.stderr_stream, d.stderr_lost, d.stderr_bytes, true);
    if (rc) return rc;
  }
  if ((d.flags & DIAG_STDOUT_APPEND) && d.stdout_bytes > d.stdout_limit) {
    int rc = rotate_one(d.stdout_path, d.stdout_old_path, stdout,
                        d.stdout_stream, d.stdout_lost, d.stdout_bytes, false);
    if (rc) return rc;
  }
  return 0;
}
