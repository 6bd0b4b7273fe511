#include "tools/clientsim/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/clientsim/clock.h"
#include "tools/clientsim/slot.h"

namespace {

// Runs in the child after fork: only async-signal-safe calls. Reports a
// failure's errno through `report`, which closes on a successful exec.
[[noreturn]] void exec_child(char* const* argv, const char* dir, int report) {
  int err = 0;
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  if (chdir(dir) != 0) {
    err = errno;
  } else {
    execvp(argv[0], argv);
    err = errno;
  }
  ssize_t ignored = write(report, &err, sizeof(err));
  (void)ignored;
  _exit(127);
}

}  // namespace

int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  pid_t* pid, std::string* error) {
  if (argv.empty()) {
    *error = "no program to start";
    return -EINVAL;
  }
  std::vector<std::string> args = argv;
  if (args[0].find('/') != std::string::npos) args[0] = absolute_path(args[0]);
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(&a[0]);
  raw.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return -errno;
  }
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    *error = std::string("fork: ") + strerror(err);
    return -err;
  }
  if (child == 0) exec_child(raw.data(), dir.c_str(), report[1]);
  close(report[1]);
  int err = 0;
  ssize_t n = read(report[0], &err, sizeof(err));
  close(report[0]);
  if (n == ssize_t(sizeof(err)) && err != 0) {
    waitpid(child, nullptr, 0);
    *error = "cannot start " + argv[0] + ": " + strerror(err);
    return -err;
  }
  *pid = child;
  return 0;
}

int start_stand_in(pid_t* pid) {
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -errno;
  if (child == 0) {
    // Dies with the simulator, so that even a killed simulator leaves no
    // stand-in behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  *pid = child;
  return 0;
}

bool child_ended(pid_t pid, int* wait_status) {
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r != pid) return false;
  *wait_status = status;
  return true;
}

int stop_child(pid_t pid, double grace) {
  int status = 0;
  kill(pid, SIGTERM);
  double deadline = real_seconds() + grace;
  while (real_seconds() < deadline) {
    if (child_ended(pid, &status)) return status;
    sleep_real(0.01);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string wait_status_text(int wait_status) {
  if (WIFEXITED(wait_status))
    return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status))
    return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}
