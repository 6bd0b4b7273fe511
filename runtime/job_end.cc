/*
 * Writes the line that tells how the process ended, at most once until reset_job_end clears the
 * flag. Normal ends format it with strings and pass it to write_log_line; a crash builds the same
 * text in a stack buffer and sends it with write(2). Both paths claim end_logged first, so the
 * earliest end decides the meaning. The times are read through the pointers from set_job_clock,
 * and remember_local_offset must run before a crash for its prefix to show local time.
 */
#include "runtime/job_end.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "util/clock.h"
#include "util/log_line.h"

namespace {

std::atomic<bool> end_logged{false};
std::atomic<const double*> clock_elapsed{nullptr};
std::atomic<const double*> clock_cpu{nullptr};
std::atomic<long> local_offset{0};  // seconds east of UTC

double read_clock(const std::atomic<const double*>& seconds) {
  const double* p = seconds.load();
  return p ? *p : 0;
}

// A line built in place: the crash handler may not allocate.
struct LINE_BUFFER {
  char text[512];
  size_t used = 0;

  // Text beyond 511 characters is dropped, so the terminator always fits.
  void add(const char* s) {
    while (*s && used + 1 < sizeof(text)) text[used++] = *s++;
    text[used] = '\0';
  }
  // Digits are produced from the right; `width` pads with zeros, so 7 with width 2 gives "07". A
  // minus sign comes on top of the width.
  void add_number(int64_t value, int width = 1) {
    char digits[24];
    char* p = digits + sizeof(digits);
    *--p = '\0';
    // Negating as unsigned keeps the lowest int64_t value from overflowing.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                   : static_cast<uint64_t>(value);
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
      width--;
    } while (magnitude > 0 || width > 0);
    if (value < 0) *--p = '-';
    add(p);
  }
  // As "%.1f" prints it, for the magnitudes a job clock reaches.
  void add_tenths(double seconds) {
    // Written as a negated range so that NaN also becomes 0; converting it to an integer would be
    // undefined.
    if (!(seconds > -1e15 && seconds < 1e15)) seconds = 0;
    const bool negative = seconds < 0;
    // Rounds to the nearest tenth: 12.36 becomes 124 tenths, printed as "12.4".
    const int64_t tenths =
        static_cast<int64_t>((negative ? -seconds : seconds) * 10 + 0.5);
    if (negative && tenths) add("-");
    add_number(tenths / 10);
    add(".");
    add_number(tenths % 10);
  }
};

// "%Y-%m-%d %H:%M:%S (pid): " without the C library's time functions.
void add_prefix(LINE_BUFFER& line, double now) {
  int64_t t = static_cast<int64_t>(now) + local_offset.load();
  // Rounds down before 1970 too: t = -1 gives day -1 and second 86399.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t second_of_day = t - days * 86400;
  // Days since 1970-01-01 to the civil date.
  int64_t z = days + 719468;
  // Counts in 400-year eras of 146097 days, with years starting on 1 March so that the leap day
  // comes last. Day 0 gives era 4, yoe 369, doy 306 and mp 10, which is 1970-01-01.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  line.add_number(year, 4);
  line.add("-");
  line.add_number(month, 2);
  line.add("-");
  line.add_number(day, 2);
  line.add(" ");
  line.add_number(second_of_day / 3600, 2);
  line.add(":");
  line.add_number(second_of_day / 60 % 60, 2);
  line.add(":");
  line.add_number(second_of_day % 60, 2);
  line.add(" (");
  line.add_number(getpid());
  line.add("): ");
}

}  // namespace

std::string job_end_line(int status, const std::string& meaning,
                         double elapsed_time, double cpu_time) {
  char times[96];
  snprintf(times, sizeof(times), "; elapsed time %.1f s; CPU time %.1f s",
           elapsed_time, cpu_time);
  return "Job end: status " + std::to_string(status) + " (" + meaning + ")" +
         times;
}

std::string temporary_exit_meaning(int delay) {
  return "temporary exit: the client starts the task again in " +
         std::to_string(delay) + " s";
}

void set_job_clock(const double* elapsed_time, const double* cpu_time) {
  clock_elapsed = elapsed_time;
  clock_cpu = cpu_time;
}

bool is_job_clock(const double* elapsed_time) {
  return clock_elapsed.load() == elapsed_time;
}

bool log_job_end_line(const std::string& line) {
  // Test and set are one step, so two racing ends cannot both log.
  if (end_logged.exchange(true)) return false;
  write_log_line("%s", line.c_str());
  return true;
}

void log_job_end(int status, const std::string& meaning) {
  // Only saves building a line; the exchange in log_job_end_line decides.
  if (end_logged.load()) return;
  log_job_end_line(job_end_line(status, meaning, read_clock(clock_elapsed),
                                read_clock(clock_cpu)));
}

void log_crash_job_end(int status) {
  if (end_logged.exchange(true)) return;
  LINE_BUFFER line;
  add_prefix(line, now_seconds());
  line.add("Job end: status ");
  line.add_number(status);
  line.add(" (crash: a fatal signal); elapsed time ");
  line.add_tenths(read_clock(clock_elapsed));
  line.add(" s; CPU time ");
  line.add_tenths(read_clock(clock_cpu));
  line.add(" s\n");
  const char* p = line.text;
  size_t left = line.used;
  // write may take only part of the line; on an error the rest is given up.
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void remember_local_offset() {
  time_t now = static_cast<time_t>(now_seconds());
  struct tm local;
  // If the conversion fails, the earlier offset stays, which is 0 (UTC) at first.
  if (localtime_r(&now, &local)) local_offset = local.tm_gmtoff;
}

void reset_job_end() { end_logged = false; }
