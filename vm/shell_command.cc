#include "vm/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/clock.h"
#include "util/error_numbers.h"
#include "vm/quote_arg.h"

namespace {

char LC_ALL_C[] = "LC_ALL=C";

// Big enough that a long listing comes in a few reads; the pipe holds 64 KiB.
const size_t kReadBlock = 16384;

// The environment for the child. VirtualBox translates its messages, and
// the program reads them, so they must come in English.
std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (strncmp(*entry, "LC_ALL=", 7) != 0) env.push_back(*entry);
  }
  env.push_back(LC_ALL_C);
  env.push_back(nullptr);
  return env;
}

// A NULL-ended argument vector pointing into `args`.
std::vector<char*> argument_vector(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return argv;
}

// How every child starts: its own process group, no blocked signal, both
// output streams on `write_end` (above 2, so dup2 clears close-on-exec)
// and nothing else open beyond standard input.
struct SPAWN_SETUP {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  explicit SPAWN_SETUP(int write_end) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, write_end, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
  }
  ~SPAWN_SETUP() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Starts the line's program itself, or the shell with the line. Returns 0
// or the error number of the shell's start.
int start_child(const std::string& line, int write_end, pid_t& pid,
                COMMAND_RUN& run) {
  std::vector<char*> env = child_environment();
  SPAWN_SETUP setup(write_end);
  std::vector<std::string> args;
  if (split_command_line(line, args)) {
    std::vector<char*> argv = argument_vector(args);
    if (posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes,
                     argv.data(), env.data()) == 0) {
      return 0;
    }
  }
  run.through_shell = true;
  args = {"sh", "-c", line + " 2>&1"};
  std::vector<char*> argv = argument_vector(args);
  return posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes,
                     argv.data(), env.data());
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

// Reads `fd` to its end; ERR_TIMEOUT when `deadline` passes first.
int read_until_closed(int fd, double deadline, BOUNDED_TEXT& output) {
  char block[kReadBlock];
  // Once every writer has gone a read cannot block, so no more polls.
  bool hung_up = false;
  while (true) {
    if (!hung_up) {
      double remaining = deadline - now_seconds();
      if (remaining <= 0) return ERR_TIMEOUT;
      struct pollfd watch = {fd, POLLIN, 0};
      int ready = poll(&watch, 1, poll_step_ms(remaining));
      if (ready < 0 && errno != EINTR) return 0;
      if (ready <= 0) continue;
      hung_up = (watch.revents & POLLHUP) != 0;
    }
    ssize_t got = read(fd, block, sizeof(block));
    if (got > 0) {
      output.append(block, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return 0;
    }
  }
}

// Reaps `pid`, setting `exit_status` when it exited. False when it is still
// running.
bool reaped(pid_t pid, int options, int& exit_status) {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, options)) < 0 && errno == EINTR) {
  }
  if (got == 0) return false;
  if (got == pid && WIFEXITED(status)) exit_status = WEXITSTATUS(status);
  return true;
}

// Waits for `pid` to end until `deadline`; ERR_TIMEOUT when it is still
// running then. A child may close its output long before it ends.
int wait_for_end(pid_t pid, double deadline, int& exit_status) {
#ifdef SYS_pidfd_open
  // Readable once the child has ended; -1 on old kernels, where poll()
  // ignores it and merely waits its step.
  int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  int ended = -1;
#endif
  int result = 0;
  while (!reaped(pid, WNOHANG, exit_status)) {
    double remaining = deadline - now_seconds();
    if (remaining <= 0) {
      result = ERR_TIMEOUT;
      break;
    }
    int step = poll_step_ms(remaining);
    struct pollfd watch = {ended, POLLIN, 0};
    poll(&watch, 1, ended >= 0 ? step : (step < 10 ? step : 10));
  }
  if (ended >= 0) close(ended);
  return result;
}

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

int run_command_line(const std::string& line, double time_limit,
                     std::string& output, COMMAND_RUN& run) {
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
  double deadline = now_seconds() + time_limit;
  BOUNDED_TEXT kept(output);
  int result = read_until_closed(ends[0], deadline, kept);
  run.left_out = kept.finish();
  close(ends[0]);
  if (result == 0) result = wait_for_end(pid, deadline, run.exit_status);
  // The child alone if its group was never made; the reap would hang else.
  if (result == ERR_TIMEOUT && kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
  if (result == ERR_TIMEOUT) reaped(pid, 0, run.exit_status);
  return result;
}
