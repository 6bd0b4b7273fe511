/*
 * Runs the signal handlers in child processes and checks what they print and how the child ends.
 * With the crash handlers, a fatal signal prints its line, a stack trace and an end line and exits
 * with kCrashExitStatus, while a broken pipe or a hangup lets the child go on. The stop handlers
 * set runtime_status.quit_request and leave the log line to a later log_stop_signal call. Where a
 * shared child function needs to know the signal, the test stores it in signal_to_raise before
 * run_in_child.
 */
#include "runtime/signals.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "runtime/runtime_exit.h"
#include "runtime/runtime_status.h"
#include "tests/support/slot_dir.h"

namespace {

int signal_to_raise = 0;

// raise returns only after the signal was handled, so with a fatal signal the child ends inside
// that call.
void raise_after_install(void*) {
  install_crash_handlers();
  raise(signal_to_raise);
}

// Reaches the handler's text for signals that the table does not raise, here SIGINT and SIGUSR1.
void call_handler_directly(void*) { orvik_catch_signal(signal_to_raise); }

// Deep enough that the trace must be cut. The optimiser must keep one
// frame per level: no inlining, and a volatile local that is read after
// the call, so the call can be neither folded into a loop nor made a tail
// call.
__attribute__((noinline)) int crash_deep(int depth) {
  volatile int level = depth;
  if (depth == 0) raise(SIGSEGV);
  int below = depth == 0 ? 0 : crash_deep(depth - 1);
  return below + level;
}

// Lines between the trace header and the closing line, when the header's
// frame count matches them; -1 otherwise.
int checked_frame_lines(const std::string& err, const std::string& first) {
  // Searching backwards from index 0 can match only at the start, so this is a prefix test.
  if (err.rfind(first, 0) != 0) return -1;
  const std::string header = "Stack trace (";
  size_t at = first.size();
  if (err.compare(at, header.size(), header) != 0) return -1;
  // atoi stops at the space before "frames", so just the number in the header is read.
  int frames = atoi(err.c_str() + at + header.size());
  size_t body = err.find(" frames):\n", at);
  size_t tail = err.rfind("\nExiting...\n");
  if (body == std::string::npos || tail == std::string::npos) return -1;
  // 12 is the length of "\nExiting...\n". Nothing may follow the closing line, so callers take the
  // end line off with take_end_line before they call this.
  if (tail + 12 != err.size()) return -1;
  // 10 is the length of " frames):\n". The line feed that opens the tail is left out of the count:
  // two frames read "a\nb\n" here, two line feeds, and an empty line separates them from
  // "Exiting...".
  std::string lines = err.substr(body + 10, tail - (body + 10));
  int count = 0;
  for (char c : lines) count += c == '\n';
  return count == frames && frames > 0 && frames <= 64 ? frames : -1;
}

// Takes the last line off `err` and returns it without its prefix and line
// feed when it is the end line; "" (and `err` whole) otherwise.
std::string take_end_line(std::string& err) {
  if (err.empty() || err.back() != '\n') return "";
  // Starts before the closing line feed, so it finds the end of the line before the last; npos
  // means that there is just one line.
  size_t start = err.rfind('\n', err.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  const std::string line = err.substr(start, err.size() - 1 - start);
  static const std::regex prefixed(
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\): "
      "(Job end: .*)");
  std::smatch match;
  if (!std::regex_match(line, match, prefixed)) return "";
  // The match refers to the copy in line, so it stays valid when err is cut.
  err.resize(start);
  return match[1];
}

// Compared exactly, times included, so a child checked against it has to crash before either time
// would print as 0.1.
const char kCrashEnd[] =
    "Job end: status 193 (crash: a fatal signal); elapsed time 0.0 s; CPU "
    "time 0.0 s";

// With the read end closed, the write raises SIGPIPE, whose default action would kill the child.
// If the signal is ignored or its handler returns, write fails with EPIPE and "write failed" is
// printed.
void write_to_broken_pipe() {
  int ends[2];
  if (pipe(ends) != 0) return;
  close(ends[0]);
  ssize_t n = write(ends[1], "x", 1);
  fprintf(stderr, "write %s\n", n < 0 && errno == EPIPE ? "failed" : "odd");
  close(ends[1]);
}

}  // namespace

TEST(CRASH_HANDLER_TEST, FatalSignalsPrintLineTraceAndExit193) {
  struct ROW {
    int signal;
    bool installed;  // raised after install_crash_handlers, else called
    const char* line;
  };
  // SIGUSR1 has no text of its own and is named by its number, which is 10 on the common Linux
  // architectures.
  const ROW rows[] = {
      {SIGSEGV, true, "SIGSEGV: segmentation violation\n"},
      {SIGABRT, true, "SIGABRT: abort called\n"},
      {SIGILL, true, "SIGILL: illegal instruction\n"},
      {SIGBUS, true, "SIGBUS: bus error\n"},
      {SIGSYS, true, "SIGSYS: system call given invalid argument\n"},
      {SIGINT, false, "SIGINT: interrupt program\n"},
      {SIGUSR1, false, "unknown signal 10\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    signal_to_raise = row.signal;
    CHILD_RESULT r = run_in_child(
        row.installed ? raise_after_install : call_handler_directly, nullptr);
    EXPECT_EQ(r.status, kCrashExitStatus);
    // A copy, because take_end_line shortens its argument and the failure messages need the whole
    // text.
    std::string err = r.err;
    EXPECT_EQ(take_end_line(err), kCrashEnd) << r.err;
    EXPECT_GT(checked_frame_lines(err, row.line), 0) << r.err;
  }
}

TEST(CRASH_HANDLER_TEST, DeepStackIsCutAt64Frames) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        install_crash_handlers();
        // Recursion from 100 down to 0 puts 101 frames of this function on the stack, well over
        // the 64 that the trace may show.
        crash_deep(100);
      },
      nullptr);
  EXPECT_EQ(r.status, kCrashExitStatus);
  std::string err = r.err;
  EXPECT_EQ(take_end_line(err), kCrashEnd) << r.err;
  EXPECT_EQ(checked_frame_lines(err, "SIGSEGV: segmentation violation\n"), 64);
}

TEST(CRASH_HANDLER_TEST, CrashDuringExitEndsWithTheRecordedStatus) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        install_crash_handlers();
        // Runs inside runtime_exit, when status 7 is already recorded; the crash must not turn it
        // into kCrashExitStatus.
        atexit([] { raise(SIGSEGV); });
        runtime_exit(7);
      },
      nullptr);
  EXPECT_EQ(r.status, 7);
  // The exit logged its end line first; the crash in its handlers adds none.
  std::string err = r.err;
  // The end line is the first line here, not the last, so it is split off before the trace is
  // checked. Without a line feed, npos + 1 wraps to 0, opening is empty and the comparison fails.
  size_t first = err.find('\n') + 1;
  std::string opening = err.substr(0, first);
  EXPECT_EQ(take_end_line(opening),
            "Job end: status 7 (ended with this status); elapsed time 0.0 s; "
            "CPU time 0.0 s")
      << r.err;
  err.erase(0, first);
  EXPECT_EQ(take_end_line(err), "") << r.err;
  EXPECT_GT(checked_frame_lines(err, "SIGSEGV: segmentation violation\n"), 0)
      << r.err;
}

TEST(CRASH_HANDLER_TEST, PipeAndHangupReturn) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        install_crash_handlers();
        write_to_broken_pipe();
        orvik_catch_signal(SIGHUP);
        // Reached only if both handlers returned. The exact comparison below also shows that
        // neither signal left a trace or an end line.
        fputs("still running\n", stderr);
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "SIGPIPE: write on a pipe with no reader\nwrite failed\n"
            "SIGHUP: terminal line hangup\nstill running\n");
}

TEST(CRASH_HANDLER_TEST, IgnoredSignalStaysIgnored) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        // Has to come before the install, which must find the signal ignored and leave it so. A
        // handler put in its place would add the SIGPIPE line to the output.
        signal(SIGPIPE, SIG_IGN);
        install_crash_handlers();
        write_to_broken_pipe();
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "write failed\n");
}

TEST(CRASH_HANDLER_TEST, HandlerIsFoundUnderItsPlainName) {
  // The lookup needs an unmangled name in the dynamic symbol table, so it fails if the handler
  // loses its C linkage or is hidden.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "orvik_catch_signal"),
            reinterpret_cast<void*>(&orvik_catch_signal));
}

namespace {

// The runtime's prefix, then the line.
bool is_stop_line(const std::string& line, const char* name) {
  static const std::regex prefixed(
      "[0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\): Received (SIG[A-Z]+): "
      "stopping as for the client's quit");
  std::smatch match;
  return std::regex_match(line, match, prefixed) && match[1] == name;
}

// Raised twice, then logged twice: one quit request and one line.
void raise_stop_signal_twice(void*) {
  runtime_status.quit_request = 0;
  install_stop_handlers();
  raise(signal_to_raise);
  raise(signal_to_raise);
  // The handler sets the request and does not count, so two signals still leave 1.
  if (runtime_status.quit_request != 1) _exit(90);
  log_stop_signal();
  log_stop_signal();
  fputs("still running\n", stderr);
}

// True when `pid` sits in read(2).
bool reading(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
  if (!f) return false;
  long number = -1;
  // The file starts with the number of the system call that the process is blocked in, or with the
  // word "running", which %ld cannot parse and which so counts as not reading.
  bool in_read = fscanf(f, "%ld", &number) == 1 && number == SYS_read;
  fclose(f);
  return in_read;
}

// True while a signal sent to the process `pid` waits to be handled.
bool signal_pending(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  // An unreadable file counts as pending, so the caller goes on looking up to its limit and does
  // not take the signal for handled.
  if (!f) return true;
  char line[256];
  bool pending = true;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "ShdPnd:", 7) == 0) {
      // A hexadecimal mask of the signals pending for the whole process, which is where kill puts
      // them. SIGTERM, number 15, sets bit 14 and shows as 4000.
      pending = strtoull(line + 7, nullptr, 16) != 0;
    }
  }
  fclose(f);
  return pending;
}

}  // namespace

TEST(STOP_SIGNAL_TEST, StopSignalsAskForTheQuitAndAreLoggedOnce) {
  struct ROW {
    int signal;
    const char* name;
  } rows[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    signal_to_raise = row.signal;
    CHILD_RESULT r = run_in_child(raise_stop_signal_twice, nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t eol = r.err.find('\n');
    ASSERT_NE(eol, std::string::npos) << r.err;
    EXPECT_TRUE(is_stop_line(r.err.substr(0, eol), row.name)) << r.err;
    // The whole rest is compared, so a second stop line would fail here.
    EXPECT_EQ(r.err.substr(eol + 1), "still running\n");
  }
}

TEST(STOP_SIGNAL_TEST, UserSignalsAndAnInheritedIgnoreChangeNothing) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        runtime_status.quit_request = 0;
        signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        install_stop_handlers();
        // The default action of both user signals would end the child, so going on shows that the
        // install covers them.
        raise(SIGUSR1);
        raise(SIGUSR2);
        raise(SIGHUP);
        struct sigaction hangup;
        sigaction(SIGHUP, nullptr, &hangup);
        if (hangup.sa_handler != SIG_IGN) _exit(91);
        if (runtime_status.quit_request != 0) _exit(90);
        // No stop signal was recorded, so this has to print nothing.
        log_stop_signal();
        fputs("still running\n", stderr);
      },
      nullptr);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "still running\n");
}

// VBoxManage and the VM's programs must not inherit an ignored signal.
TEST(STOP_SIGNAL_TEST, ProgramsStartedLaterGetTheDefaultActions) {
  for (int signal : {SIGUSR1, SIGTERM}) {
    SCOPED_TRACE(signal);
    signal_to_raise = signal;
    CHILD_RESULT r = run_in_child(
        [](void*) {
          // exec resets a caught signal to its default action but keeps an ignored one ignored.
          // The user signals therefore need a handler that does nothing, not SIG_IGN.
          install_stop_handlers();
          pid_t pid = fork();
          if (pid == 0) {
            // The shell signals itself. If the signal were ignored it would go on to exit 3, and
            // the parent passes that code on; 4 means that the shell did not start.
            const std::string line =
                "kill -" + std::to_string(signal_to_raise) + " $$; exit 3";
            execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
            _exit(4);
          }
          int status = 0;
          if (pid < 0 || waitpid(pid, &status, 0) != pid) _exit(5);
          if (!WIFSIGNALED(status)) _exit(WEXITSTATUS(status));
          _exit(WTERMSIG(status) == signal_to_raise ? 0 : 6);
        },
        nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// SA_RESTART: the read goes on to its data, and the quit is kept.
TEST(STOP_SIGNAL_TEST, SignalDuringABlockingReadIsKeptAndTheReadGoesOn) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        runtime_status.quit_request = 0;
        install_stop_handlers();
        int ends[2];
        if (pipe(ends) != 0) _exit(90);
        // Taken before the fork, because the helper has to watch and signal this process.
        const pid_t reader = getpid();
        pid_t pid = fork();
        if (pid == 0) {
          // Bounded only so that a host without these /proc files fails
          // instead of hanging.
          int looks = 0;
          while (!reading(reader) && ++looks < 60000) usleep(1000);
          // Just after this the reader may still show as blocked in its read with the signal
          // undelivered. The next loop therefore waits for both: nothing pending and the reader in
          // its read.
          kill(reader, SIGTERM);
          // Handled, and back in the read: then the data.
          while ((signal_pending(reader) || !reading(reader)) &&
                 ++looks < 60000) {
            usleep(1000);
          }
          // Written even when the looks ran out: the reader keeps its own write end open, so
          // without this byte its read would never return.
          bool written = write(ends[1], "x", 1) == 1;
          // looks runs on through both loops, so together they last about a minute at 1 ms a look.
          // Using it up gives 1 here, which the reader turns into 93.
          _exit(written && looks < 60000 ? 0 : 1);
        }
        char got = 0;
        // Without a restart this would return -1 with EINTR, and the child would exit with 91.
        ssize_t n = read(ends[0], &got, 1);
        int status = 0;
        waitpid(pid, &status, 0);
        // Checked before the read's result, which proves nothing unless the signal really came
        // during the read.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(93);
        if (n != 1 || got != 'x') _exit(91);
        if (runtime_status.quit_request != 1) _exit(92);
        log_stop_signal();
      },
      nullptr);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_stop_line(r.err.substr(0, r.err.find('\n')), "SIGTERM"))
      << r.err;
}
