/*
 * Builds a local-time and pid prefix and sends it, the message and a line feed to standard error;
 * write_log_line only packs its arguments for write_log_line_v.
 */
#include "util/log_line.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "util/clock.h"

void format_log_prefix(double seconds, int pid, char* out, int size) {
  // The cast drops the fraction, so 12.9 is shown as second 12.
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  localtime_r(&t, &local);
  char when[64];
  strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
  snprintf(out, size, "%s (%d): ", when, pid);
}

int write_log_line_v(const char* format, va_list args) {
  if (!format) return 0;
  char prefix[128];
  format_log_prefix(now_seconds(), static_cast<int>(getpid()), prefix,
                    sizeof(prefix));
  // One fprintf for prefix and one for the message; the line feed follows.
  fputs(prefix, stderr);
  // This uses up `args`; the caller may only end it afterwards.
  int n = vfprintf(stderr, format, args);
  fputc('\n', stderr);
  fflush(stderr);
  return n;
}

int write_log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = write_log_line_v(format, args);
  va_end(args);
  return n;
}
