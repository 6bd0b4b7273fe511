#include "runtime/job_end.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "runtime/error_message.h"
#include "util/clock.h"
#include "util/log_line.h"

namespace {

std::atomic<bool> end_reported{false};
std::atomic<void (*)(const JOB_END&, void*)> hook_on_end{nullptr};
std::atomic<void*> hook_context{nullptr};
std::atomic<const double*> clock_elapsed{nullptr};
std::atomic<const double*> clock_cpu{nullptr};
std::atomic<long> local_offset{0};  // seconds east of UTC

double read_clock(const std::atomic<const double*>& seconds) {
  const double* p = seconds.load();
  return p ? *p : 0;
}

// A line built in place: the crash handler may not allocate.
struct LINE {
  char* text;
  size_t size;  // of `text`, at least 1
  size_t used = 0;

  LINE(char* buffer, size_t buffer_size) : text(buffer), size(buffer_size) {
    text[0] = '\0';
  }
  void add(const char* s) {
    while (*s && used + 1 < size) text[used++] = *s++;
    text[used] = '\0';
  }
  void add_unsigned(uint64_t value, int width = 1) {
    char digits[24];
    char* p = digits + sizeof(digits);
    *--p = '\0';
    do {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
      width--;
    } while (value > 0 || width > 0);
    add(p);
  }
  void add_number(int64_t value, int width = 1) {
    if (value < 0) add("-");
    add_unsigned(value < 0 ? 0 - static_cast<uint64_t>(value)
                           : static_cast<uint64_t>(value),
                 width);
  }
  void add_hex(uint32_t value) {
    char digits[9];
    for (int i = 7; i >= 0; i--) {
      digits[i] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    }
    digits[8] = '\0';
    add(digits);
  }
  void add_tenths(double seconds);
};

// As "%.1f" prints it: the exact binary value rounded to tenths, a tie to
// the even digit, so 3.25 gives "3.2".
void LINE::add_tenths(double seconds) {
  if (std::signbit(seconds)) add("-");
  seconds = std::fabs(seconds);
  if (std::isnan(seconds)) return add("nan");
  if (std::isinf(seconds)) return add("inf");
  if (!(seconds < 18446744073709551616.0)) {
    // No job clock comes near 2^64 seconds; digits beyond a double's
    // precision are not worth exact arithmetic here.
    char digits[400];
    char* p = digits + sizeof(digits);
    *--p = '\0';
    while (seconds >= 1 && p > digits) {
      *--p = static_cast<char>('0' + static_cast<int>(std::fmod(seconds, 10)));
      seconds = std::floor(seconds / 10);
    }
    add(p);
    return add(".0");
  }
  const double whole = std::floor(seconds);
  uint64_t units = static_cast<uint64_t>(whole);
  // The fraction in 64 binary places: exact for every fraction whose
  // rounding it decides (smaller ones round to a tenths digit of 0).
  const uint64_t fraction =
      static_cast<uint64_t>(std::ldexp(seconds - whole, 64));
  // Ten times the fraction: the digit above the 64 places, the rest below.
  const uint64_t high = (fraction >> 32) * 10;
  const uint64_t low = (fraction & 0xFFFFFFFFu) * 10;
  const uint64_t middle = high + (low >> 32);
  int digit = static_cast<int>(middle >> 32);
  const uint64_t rest = (middle << 32) | (low & 0xFFFFFFFFu);
  const uint64_t half = uint64_t{1} << 63;
  if (rest > half || (rest == half && digit % 2 == 1)) digit++;
  if (digit == 10) {
    digit = 0;
    units++;
  }
  add_unsigned(units);
  add(".");
  add_unsigned(static_cast<uint64_t>(digit));
}

// What the exit status of `end` tells the volunteer, in a few words (the
// detailed cause has been logged before).
void add_meaning(LINE& line, const JOB_END& end) {
  switch (end.reason) {
    case END_REASON::BY_STATUS:
      break;
    case END_REASON::VM_POWERED_OFF:
      if (end.status == 0) return line.add("the VM powered itself off");
      break;
    case END_REASON::TEMPORARY_EXIT:
      line.add("temporary exit: the client starts the task again in ");
      line.add_number(end.delay);
      return line.add(" s");
    case END_REASON::FINISHED:
      return line.add("finished with this status");
    case END_REASON::CLIENT_QUIT:
      return line.add("the client asked to quit or is gone");
    case END_REASON::CLIENT_ABORT:
      return line.add("aborted by the client");
    case END_REASON::EXITED:
      return line.add("ended with this status");
    case END_REASON::CRASH:
      return line.add("crash: a fatal signal");
  }
  switch (end.status) {
    case 0:
      return line.add("job complete");
    case STATUS_STOPPED_EARLY:
      return line.add(
          "aborted, guest heartbeat missing, or the VM stopped early");
    case STATUS_DURATION_USED_UP:
      return line.add("the job's duration was used up before the start");
    case STATUS_GUEST_OUT_OF_MEMORY:
      return line.add("the guest ran out of memory");
    case STATUS_ACCELERATION_FAILED:
      return line.add("hardware acceleration unavailable");
  }
  // The program's own error numbers lie well above VirtualBox's result
  // codes, which pass through as negative 32-bit values.
  if (end.status < 0 && end.status > -1000) {
    line.add("error: ");
    return line.add(error_message(end.status));
  }
  if (end.status < 0) {
    line.add("VirtualBox error 0x");
    return line.add_hex(static_cast<uint32_t>(end.status));
  }
  line.add("the status the guest or the VM ended with");
}

void add_end_line(LINE& line, const JOB_END& end, double elapsed_time,
                  double cpu_time) {
  line.add("Job end: status ");
  line.add_number(end.status);
  line.add(" (");
  add_meaning(line, end);
  line.add("); elapsed time ");
  line.add_tenths(elapsed_time);
  line.add(" s; CPU time ");
  line.add_tenths(cpu_time);
  line.add(" s");
}

// "%Y-%m-%d %H:%M:%S (pid): " without the C library's time functions.
void add_prefix(LINE& line, double now) {
  int64_t t = static_cast<int64_t>(now) + local_offset.load();
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t second_of_day = t - days * 86400;
  // Days since 1970-01-01 to the civil date.
  int64_t z = days + 719468;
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

// Room for the longest line: two times near a double's largest.
constexpr size_t kLineSize = 1024;

}  // namespace

JOB_END runtime_exit_end(int status) {
  JOB_END end;
  end.status = status;
  end.reason = status == 0                      ? END_REASON::CLIENT_QUIT
               : status == STATUS_STOPPED_EARLY ? END_REASON::CLIENT_ABORT
                                                : END_REASON::EXITED;
  return end;
}

size_t format_job_end_line(const JOB_END& end, double elapsed_time,
                           double cpu_time, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  LINE line(buffer, size);
  add_end_line(line, end, elapsed_time, cpu_time);
  return line.used;
}

std::string job_end_line(const JOB_END& end, double elapsed_time,
                         double cpu_time) {
  char text[kLineSize];
  size_t length =
      format_job_end_line(end, elapsed_time, cpu_time, text, sizeof(text));
  return std::string(text, length);
}

void log_job_end_line(const JOB_END& end, double elapsed_time,
                      double cpu_time) {
  write_log_line("%s", job_end_line(end, elapsed_time, cpu_time).c_str());
}

void set_end_hook(const END_HOOK& hook) {
  hook_on_end = hook.on_end;
  hook_context = hook.context;
  clock_elapsed = hook.elapsed_time;
  clock_cpu = hook.cpu_time;
}

void clear_end_hook(const void* context) {
  if (hook_context.load() != context) return;
  set_end_hook(END_HOOK());
}

void report_end(const JOB_END& end) {
  if (end_reported.exchange(true)) return;
  void (*on_end)(const JOB_END&, void*) = hook_on_end.load();
  if (on_end) {
    on_end(end, hook_context.load());
    return;
  }
  log_job_end_line(end, read_clock(clock_elapsed), read_clock(clock_cpu));
}

void report_crash_end(int status) {
  if (end_reported.exchange(true)) return;
  JOB_END end;
  end.reason = END_REASON::CRASH;
  end.status = status;
  char text[kLineSize];
  LINE line(text, sizeof(text));
  add_prefix(line, now_seconds());
  add_end_line(line, end, read_clock(clock_elapsed), read_clock(clock_cpu));
  line.add("\n");
  const char* p = line.text;
  size_t left = line.used;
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

void reset_job_end() { end_reported = false; }
