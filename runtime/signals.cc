/*
 * Handles two kinds of signal in different ways. A fatal one is dealt with entirely inside its
 * handler: a name line, a stack trace, the end line through report_crash_end, then _exit with the
 * status kept in exit_status. A stop signal only leaves two atomics behind: quit_request for
 * whoever acts on a quit, and stop_signal, which log_stop_signal later turns into a log line
 * outside the handler. The stop handlers must go in after start-up has cleared quit_request, or
 * that clearing would wipe out an early signal.
 */
#include "runtime/signals.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/job_end.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_status.h"

namespace {

constexpr int kMaxFrames = 64;

std::atomic<int> exit_status{kCrashExitStatus};

// Handlers may only store lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free, "stop signal note");
static_assert(std::atomic<int32_t>::is_always_lock_free, "quit request");

// The last stop signal not yet logged, 0 for none.
std::atomic<int> stop_signal{0};

void on_stop_signal(int signal) {
  runtime_status.quit_request = 1;
  stop_signal = signal;
}

void on_ignored_signal(int) {}

// `handler` for `signal` unless its action was "ignore".
void install_unless_ignored(int signal, void (*handler)(int)) {
  struct sigaction action;
  if (sigaction(signal, nullptr, &action) != 0) return;
  // sa_handler is meaningful only without SA_SIGINFO, since it may share its storage with
  // sa_sigaction; hence the flag test comes first.
  if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) return;
  action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// write(2) only: the handler may have interrupted stdio itself.
void write_text(const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    // A short write is continued from where it stopped, but an error ends the text: losing output
    // is better than looping in a dying process.
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void write_number(int value) {
  char digits[16];
  char* p = digits + sizeof(digits);
  *--p = '\0';
  // Negating as unsigned keeps the lowest int defined. The digits are filled in from the end: -148
  // gives 8, 4, 1, then the sign. At most 12 of the 16 bytes are used.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                 : static_cast<unsigned>(value);
  // The body runs once even for 0, which therefore prints as "0".
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (value < 0) *--p = '-';
  write_text(p);
}

const char* signal_line(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP: terminal line hangup\n";
    case SIGINT:
      return "SIGINT: interrupt program\n";
    case SIGILL:
      return "SIGILL: illegal instruction\n";
    case SIGABRT:
      return "SIGABRT: abort called\n";
    case SIGBUS:
      return "SIGBUS: bus error\n";
    case SIGSEGV:
      return "SIGSEGV: segmentation violation\n";
    case SIGPIPE:
      return "SIGPIPE: write on a pipe with no reader\n";
    case SIGSYS:
      return "SIGSYS: system call given invalid argument\n";
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" void orvik_catch_signal(int signal) {
  const char* line = signal_line(signal);
  if (line) {
    write_text(line);
  } else {
    write_text("unknown signal ");
    write_number(signal);
    write_text("\n");
  }
  // Returning lets the program go on: after SIGPIPE the interrupted write fails with EPIPE, and
  // its caller handles that.
  if (signal == SIGHUP || signal == SIGPIPE) return;

  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  write_text("Stack trace (");
  write_number(count);
  write_text(" frames):\n");
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  write_text("\nExiting...\n");
  // This must come before _exit, which runs no exit handlers that could still log the end.
  report_crash_end(exit_status.load());
  _exit(exit_status.load());
}

int install_crash_handlers() {
  // The first backtrace loads the unwinder, which allocates; do it here
  // rather than inside the handler.
  void* warm_up[1];
  backtrace(warm_up, 1);
  remember_local_offset();

  const int signals[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};
  for (int signal : signals) {
    struct sigaction action;
    if (sigaction(signal, nullptr, &action) != 0) continue;
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) {
      continue;
    }
    // Our handler takes one argument whatever the previous one took.
    action.sa_flags &= ~SA_SIGINFO;
    action.sa_handler = orvik_catch_signal;
    sigaction(signal, &action, nullptr);
  }
  return 0;
}

void set_crash_exit_status(int status) { exit_status.store(status); }

int crash_exit_status() { return exit_status.load(); }

void install_stop_handlers() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    install_unless_ignored(signal, on_stop_signal);
  }
  for (int signal : {SIGUSR1, SIGUSR2}) {
    install_unless_ignored(signal, on_ignored_signal);
  }
}

bool log_stop_signal() {
  // Reading and clearing in one step means a signal arriving meanwhile is kept for the next call.
  // Of several signals between two calls, only the last is named.
  const int signal = stop_signal.exchange(0);
  const char* name = signal == SIGTERM  ? "SIGTERM"
                     : signal == SIGINT ? "SIGINT"
                     : signal == SIGHUP ? "SIGHUP"
                                        : nullptr;
  if (!name) return false;
  char prefix[256];
  fprintf(stderr, "%s Received %s: stopping as for the client's quit\n",
          log_time_prefix(prefix, sizeof(prefix)), name);
  return true;
}
