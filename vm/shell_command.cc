#include "vm/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "util/clock.h"
#include "util/error_numbers.h"
#include "vm/quote_arg.h"

namespace {

char LC_ALL_C[] = "LC_ALL=C";

// Big enough that a long listing comes in a few reads.
const size_t kReadBlock = 16384;
const size_t kPipeHolds = 65536;  // Linux's default pipe size

// The environment for the child. VirtualBox translates its messages, and
// the program reads them, so they must come in English. Rebuilt for every
// command (the program may change its own), in storage kept between them.
char** child_environment() {
  static std::vector<char*> env;
  env.clear();
  for (char** entry = environ; entry && *entry; ++entry) {
    if (strncmp(*entry, "LC_ALL=", 7) != 0) env.push_back(*entry);
  }
  env.push_back(LC_ALL_C);
  env.push_back(nullptr);
  return env.data();
}

// A NULL-ended argument vector pointing into `args`, in storage kept
// between commands.
char** argument_vector(std::vector<std::string>& args) {
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return argv.data();
}

// Marks every descriptor from 3 up close-on-exec, so that the program
// started next gets none of them. False where the kernel cannot; then the
// child closes them itself, which costs more: what the child does before
// its exec counts as the caller's CPU time (half a microsecond or so for
// each descriptor it closes).
bool mark_all_close_on_exec() {
#ifdef SYS_close_range
  return syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
#else
  return false;
#endif
}

// How every child starts: its own process group, no blocked signal, both
// output streams on `write_end` (above 2, so dup2 clears close-on-exec)
// and nothing else open beyond standard input (`close_rest`: closed by the
// child, else already marked close-on-exec). Made once and kept while the
// pipe's descriptor stays the same, as it does from one command to the
// next.
class SPAWN_SETUP {
 public:
  SPAWN_SETUP() {
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
  }
  ~SPAWN_SETUP() {
    if (actions_for >= 0) posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SPAWN_SETUP(const SPAWN_SETUP&) = delete;
  SPAWN_SETUP& operator=(const SPAWN_SETUP&) = delete;

  const posix_spawn_file_actions_t* actions_onto(int write_end,
                                                 bool close_rest) {
    if (actions_for == write_end && closing_rest == close_rest) {
      return &actions;
    }
    if (actions_for >= 0) posix_spawn_file_actions_destroy(&actions);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, write_end, 2);
    if (close_rest) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    actions_for = write_end;
    closing_rest = close_rest;
    return &actions;
  }

  posix_spawnattr_t attributes;

 private:
  posix_spawn_file_actions_t actions;
  int actions_for = -1;       // the write end `actions` were made for; -1: none
  bool closing_rest = false;  // `actions` close the other descriptors
};

// Starts the line's program itself, or the shell with the line. Returns 0
// or the error number of the shell's start.
int start_child(const std::string& line, int write_end, pid_t& pid,
                COMMAND_RUN& run) {
  static SPAWN_SETUP setup;
  const posix_spawn_file_actions_t* actions =
      setup.actions_onto(write_end, !mark_all_close_on_exec());
  char** env = child_environment();
  static std::vector<std::string> args;  // storage kept between commands
  if (split_command_line(line, args)) {
    char** argv = argument_vector(args);
    if (posix_spawnp(&pid, argv[0], actions, &setup.attributes, argv, env) ==
        0) {
      return 0;
    }
  }
  run.through_shell = true;
  args = {"sh", "-c", line + " 2>&1"};
  return posix_spawn(&pid, "/bin/sh", actions, &setup.attributes,
                     argument_vector(args), env);
}

// Keeps the head and the tail of a command's output as it arrives.
class BOUNDED_TEXT {
 public:
  explicit BOUNDED_TEXT(std::string& target)
      : out(target), start(target.size()) {}

  void append(const char* data, size_t size) {
    size_t kept = out.size() - start;
    size_t room = kept < kCommandOutputHead ? kCommandOutputHead - kept : 0;
    size_t take = size < room ? size : room;
    out.append(data, take);
    if (take == size) return;
    tail.append(data + take, size - take);
    // Trimmed in batches so that a flood costs a copy per tail's worth.
    if (tail.size() > 2 * kCommandOutputTail) drop_to(kCommandOutputTail);
  }

  // Puts the tail after the head, with the cut marked. Returns the bytes
  // left out.
  size_t finish() {
    if (tail.size() > kCommandOutputTail) drop_to(kCommandOutputTail);
    if (left_out > 0 && !at_line_start) {
      size_t eol = tail.find('\n');
      if (eol != std::string::npos && eol + 1 < tail.size()) {
        left_out += eol + 1;
        tail.erase(0, eol + 1);
      }
    }
    if (left_out > 0) {
      char mark[96];
      bool after_line = out.size() > start && out.back() == '\n';
      snprintf(mark, sizeof(mark), "%s[... %zu bytes of output left out ...]\n",
               after_line ? "" : "\n", left_out);
      out += mark;
    }
    out += tail;
    tail.clear();
    return left_out;
  }

 private:
  void drop_to(size_t size) {
    size_t cut = tail.size() - size;
    at_line_start = tail[cut - 1] == '\n';
    tail.erase(0, cut);
    left_out += cut;
  }

  std::string& out;
  size_t start;
  std::string tail;
  size_t left_out = 0;
  bool at_line_start = false;
};

// Milliseconds to wait in one poll: at most a second, so that a clock
// moved meanwhile is seen.
int poll_step_ms(double remaining) {
  return remaining >= 1 ? 1000 : static_cast<int>(std::ceil(remaining * 1000));
}

// A child continued after a stop that runs this many seconds without
// stopping again is running again.
constexpr double kStopsOverAfter = 1.0;

enum class CHILD { RUNNING, STOPPED, ENDED };

// Looks at `pid` without waiting, reaping it when it has ended (setting
// `exit_status` when it exited).
CHILD look_at(pid_t pid, int& exit_status) {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, WNOHANG | WUNTRACED)) < 0 &&
         errno == EINTR) {
  }
  if (got == 0) return CHILD::RUNNING;
  if (got == pid && WIFSTOPPED(status)) return CHILD::STOPPED;
  if (got == pid && WIFEXITED(status)) exit_status = WEXITSTATUS(status);
  return CHILD::ENDED;
}

// Seconds from the start in which the child's end is looked for without
// an end watch: at steps of at most this long while its output is open,
// and after pauses growing from kFirstEndPauseUs once it has closed (the
// output closes a few microseconds before the end can be reaped). Most
// commands end within them, and for those the watch would cost more than
// the rest of the wait.
constexpr double kWatchlessStart = 0.05;
constexpr long kFirstEndPauseUs = 25;

// Readable once `pid` has ended; -1 on old kernels, where the wait falls
// back to short steps.
int open_end_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// One command's child and its pipe, watched together until both are done.
class SUPERVISION {
 public:
  SUPERVISION(pid_t child, int pipe_fd, const COMMAND_WATCH& limits,
              BOUNDED_TEXT& text, COMMAND_RUN& record)
      : pid(child),
        fd(pipe_fd),
        watch(limits),
        output(text),
        run(record),
        started(monotonic_seconds()),
        deadline(started + limits.time_limit),
        last_look(started) {}
  ~SUPERVISION() {
    if (end_watch >= 0) close(end_watch);
  }
  SUPERVISION(const SUPERVISION&) = delete;
  SUPERVISION& operator=(const SUPERVISION&) = delete;

  // 0, ERR_TIMEOUT or RESULT_CUT_SHORT; the child is reaped either way.
  int run_to_end() {
    int result = watch_steps();
    if (result != 0) {
      take_waiting_output();
      kill_group();
    }
    if (!ended) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return result;
  }

 private:
  int watch_steps() {
    while (true) {
      double now = monotonic_seconds();
      if (got_output) last_output = now;
      got_output = false;
      // The child is looked at when something may have changed: its end
      // watch fired, its output closed, a step passed without output (a
      // stopped child writes nothing), or a second went by; with no end
      // watch to be had, at every step.
      if (!ended && (look_due || watch_failed() || now - last_look >= 1)) {
        look(now);
      }
      if (!ended && !watch_opened && watchless_start_over(now)) {
        watch_opened = true;
        end_watch = open_end_watch(pid);
      }
      look_due = false;
      if (watch.cut_short && watch.cut_short()) return RESULT_CUT_SHORT;
      if (!ended && now >= deadline) return ERR_TIMEOUT;
      if (stopped_since >= 0 && now - stopped_since >= watch.stopped_limit) {
        run.stayed_stopped = true;
        return ERR_TIMEOUT;
      }
      if (ended && !pipe_open) return 0;
      // Quiet since the end: a descendant holds the pipe and says nothing.
      // Signals may cut every poll short, so the clock tells as well.
      if (ended && (now - ended_at >= watch.output_grace ||
                    now - last_output >= kCommandOutputQuietMs / 1000.0)) {
        drop_descendants();
        return 0;
      }
      if (wait_step(now) == 0 && ended) {
        drop_descendants();
        return 0;
      }
    }
  }

  // Notes an end or a stop. A stopped child is continued; it counts as
  // stopped until it has run kStopsOverAfter seconds without a new stop.
  void look(double now) {
    last_look = now;
    CHILD state = look_at(pid, run.exit_status);
    if (state == CHILD::ENDED) {
      ended = true;
      ended_at = now;
      if (last_output < now) last_output = now;
      stopped_since = -1;
    } else if (state == CHILD::STOPPED) {
      if (stopped_since < 0) stopped_since = now;
      last_stop = now;
      kill(-pid, SIGCONT);
      kill(pid, SIGCONT);
    } else if (stopped_since >= 0 && now - last_stop >= kStopsOverAfter) {
      stopped_since = -1;
    }
  }

  // The watchless start is over once its time has passed, a step passed
  // without output, or the pauses after the close add up to its time
  // (each pause doubles the one before). The clock alone would not do: a
  // test's clock may stand still.
  bool watchless_start_over(double now) const {
    return now - started >= kWatchlessStart || (pipe_open && look_due) ||
           2 * end_pause_us >= kWatchlessStart * 1e6;
  }

  // Microseconds the next wait step may take.
  long step_us(double now) {
    long step =
        1000L * (ended ? kCommandOutputQuietMs : poll_step_ms(deadline - now));
    if (stopped_since >= 0) step = std::min(step, 100000L);
    if (!ended && !watch_opened && pipe_open) {
      step = std::min(step, static_cast<long>(kWatchlessStart * 1e6));
    } else if (!ended && !watch_opened) {
      end_pause_us = end_pause_us > 0 ? 2 * end_pause_us : kFirstEndPauseUs;
      step = std::min(step, end_pause_us);
    }
    if (!ended && watch_failed()) step = std::min(step, 10000L);
    return step;
  }

  // Waits for output or the child's end; reads one block. Returns what
  // ppoll returned.
  int wait_step(double now) {
    long step = step_us(now);
    struct timespec span = {static_cast<time_t>(step / 1000000),
                            (step % 1000000) * 1000};
    // In the watchless start the output is taken once the pipe closes
    // (poll reports that whatever is asked), which saves a wake-up; a pipe
    // that fills meanwhile waits for the end of the step.
    short wanted = watch_opened || ended ? POLLIN : 0;
    struct pollfd watches[2] = {{pipe_open ? fd : -1, wanted, 0},
                                {ended ? -1 : end_watch, POLLIN, 0}};
    int ready = ppoll(watches, watches[1].fd < 0 ? 1 : 2, &span, nullptr);
    if (ready < 0 && errno != EINTR) pipe_open = false;
    bool was_open = pipe_open;
    if (ready > 0 && watches[0].revents != 0) {
      read_block((watches[0].revents & POLLHUP) != 0);
    }
    // The pipe's end mostly comes with the child's, just before its watch.
    look_due = ready == 0 || watches[1].revents != 0 || was_open != pipe_open;
    return ready;
  }

  // The end watch was asked for and could not be had.
  bool watch_failed() const { return watch_opened && end_watch < 0; }

  // `hung_up`: no writer was left, so a read short of a block took the
  // last of the output, and the pipe is done without a read of its end.
  void read_block(bool hung_up) {
    char block[kReadBlock];
    ssize_t got = read(fd, block, sizeof(block));
    if (got > 0) {
      output.append(block, static_cast<size_t>(got));
      got_output = true;
      if (hung_up && static_cast<size_t>(got) < sizeof(block)) {
        pipe_open = false;
      }
    } else if (got == 0 || errno != EINTR) {
      pipe_open = false;
    }
  }

  // What the pipe holds at a cut, which the watchless start may not have
  // asked for yet: at most a pipe's worth, so a flood cannot hold the cut.
  void take_waiting_output() {
    for (size_t taken = 0; pipe_open && taken < kPipeHolds;
         taken += kReadBlock) {
      struct pollfd waiting = {fd, POLLIN, 0};
      if (poll(&waiting, 1, 0) <= 0) return;
      read_block((waiting.revents & POLLHUP) != 0);
    }
  }

  void drop_descendants() {
    if (!pipe_open) return;
    run.descendant_killed = true;
    kill(-pid, SIGKILL);
  }

  // The child alone if its group was never made.
  void kill_group() {
    if (kill(-pid, SIGKILL) != 0 && !ended) kill(pid, SIGKILL);
  }

  const pid_t pid;
  const int fd;
  const COMMAND_WATCH& watch;
  BOUNDED_TEXT& output;
  COMMAND_RUN& run;
  bool watch_opened = false;  // open_end_watch was called
  int end_watch = -1;         // its descriptor; -1: none (yet)
  long end_pause_us = 0;      // latest pause after the close, unwatched
  const double started;
  const double deadline;
  bool pipe_open = true;
  bool ended = false;
  double ended_at = 0;
  double last_output = 0;     // the latest read, or the end if later
  bool got_output = false;    // read in the latest step
  bool look_due = false;      // the latest step may have changed the child
  double last_look;           // the child was last looked at
  double stopped_since = -1;  // first stop of the latest run of stops; -1
  double last_stop = 0;       // latest stop seen
};

// Moves `fd` above the standard descriptors (a parent started with them
// closed gets them back from pipe2). Returns the descriptor or -1.
int above_standard(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

}  // namespace

int run_command_line(const std::string& line, const COMMAND_WATCH& watch,
                     std::string& output, COMMAND_RUN& run) {
  if (watch.cut_short && watch.cut_short()) return RESULT_CUT_SHORT;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    run.error_number = errno;
    return ERR_FOPEN;
  }
  ends[1] = above_standard(ends[1]);
  pid_t pid = 0;
  int failed = ends[1] < 0 ? errno : start_child(line, ends[1], pid, run);
  if (ends[1] >= 0) close(ends[1]);
  if (failed != 0) {
    run.error_number = failed;
    close(ends[0]);
    return ERR_FOPEN;
  }
  BOUNDED_TEXT kept(output);
  int result = SUPERVISION(pid, ends[0], watch, kept, run).run_to_end();
  run.left_out = kept.finish();
  close(ends[0]);
  return result;
}
