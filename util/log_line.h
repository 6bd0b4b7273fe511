// The program's log line: "%Y-%m-%d %H:%M:%S (pid): message\n" on standard
// error. Used by the driver, the VM controller and the floppy channel.
#ifndef KELDRUN_UTIL_LOG_LINE_H_
#define KELDRUN_UTIL_LOG_LINE_H_

#include <cstdarg>

// Writes one log line and returns the number of characters the message part
// produced. A null format writes nothing and returns 0.
int write_log_line(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
int write_log_line_v(const char* format, va_list args);

// The prefix "%s (%d): " for the local time `seconds` and process `pid`,
// into `out` (at least 64 bytes). Split out so tests can check it whole.
void format_log_prefix(double seconds, int pid, char* out, int size);

#endif  // KELDRUN_UTIL_LOG_LINE_H_
