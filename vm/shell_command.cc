#include "vm/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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
int start_child(const std::string& line, int write_end, pid_t& pid) {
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
  args = {"sh", "-c", line + " 2>&1"};
  std::vector<char*> argv = argument_vector(args);
  return posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes,
                     argv.data(), env.data());
}

// Reads `fd` to its end; ERR_TIMEOUT when `deadline` passes first.
int read_until_closed(int fd, double deadline, std::string& output) {
  char block[kReadBlock];
  // Once every writer has gone a read cannot block, so no more polls.
  bool hung_up = false;
  while (true) {
    if (!hung_up) {
      double remaining = deadline - now_seconds();
      if (remaining <= 0) return ERR_TIMEOUT;
      int wait_ms =
          remaining >= 1 ? 1000 : static_cast<int>(std::ceil(remaining * 1000));
      struct pollfd watch = {fd, POLLIN, 0};
      int ready = poll(&watch, 1, wait_ms);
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

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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
                     std::string& output, int& error_number) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error_number = errno;
    return ERR_FOPEN;
  }
  ends[1] = above_standard(ends[1]);
  pid_t pid = 0;
  int failed = ends[1] < 0 ? errno : start_child(line, ends[1], pid);
  if (ends[1] >= 0) close(ends[1]);
  if (failed != 0) {
    error_number = failed;
    close(ends[0]);
    return ERR_FOPEN;
  }
  int result = read_until_closed(ends[0], now_seconds() + time_limit, output);
  close(ends[0]);
  // The child alone if its group was never made; reap() would hang else.
  if (result == ERR_TIMEOUT && kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
  reap(pid);
  return result;
}
