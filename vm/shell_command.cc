#include "vm/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "util/clock.h"
#include "util/error_numbers.h"

namespace {

char LC_ALL_C[] = "LC_ALL=C";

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

// In the forked child: only async-signal-safe calls, since the program has
// a timer thread.
[[noreturn]] void exec_shell(int write_end, char* const argv[],
                             char* const env[]) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A write end on 1 or 2 (the parent had them closed) would keep its
  // close-on-exec flag through dup2.
  if (write_end <= 2) write_end = fcntl(write_end, F_DUPFD, 3);
  if (write_end < 0 || dup2(write_end, 1) < 0 || dup2(write_end, 2) < 0) {
    _exit(127);
  }
  close_range(3, ~0U, 0);
  execve("/bin/sh", argv, env);
  _exit(127);
}

// Reads `fd` to its end; ERR_TIMEOUT when `deadline` passes first.
int read_until_closed(int fd, double deadline, std::string& output) {
  char piece[256];
  while (true) {
    double remaining = deadline - now_seconds();
    if (remaining <= 0) return ERR_TIMEOUT;
    int wait_ms =
        remaining >= 1 ? 1000 : static_cast<int>(std::ceil(remaining * 1000));
    struct pollfd watch = {fd, POLLIN, 0};
    int ready = poll(&watch, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return 0;
    if (ready <= 0) continue;
    ssize_t got = read(fd, piece, sizeof(piece));
    if (got > 0) {
      output.append(piece, static_cast<size_t>(got));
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

}  // namespace

int run_shell_command(const std::string& line, double time_limit,
                      std::string& output, int& error_number) {
  std::vector<char*> env = child_environment();
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  char sh[] = "sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, text.data(), nullptr};

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error_number = errno;
    return ERR_FOPEN;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error_number = errno;
    close(ends[0]);
    close(ends[1]);
    return ERR_FOPEN;
  }
  if (pid == 0) exec_shell(ends[1], argv, env.data());
  // Also here, so the group exists before a kill can be aimed at it.
  setpgid(pid, pid);
  close(ends[1]);
  int result = read_until_closed(ends[0], now_seconds() + time_limit, output);
  close(ends[0]);
  // The shell alone if its group was never made; reap() would hang else.
  if (result == ERR_TIMEOUT && kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
  reap(pid);
  return result;
}
