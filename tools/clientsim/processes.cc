/*
 * Starts, watches and ends the simulator's child processes through POSIX calls. start_program
 * launches through simshared::spawn_program, with enter_dir as the step run in the child, while
 * start_stand_in forks a child that only sleeps. Each hands back a pid, which the caller polls
 * with child_ended or ends with stop_child. Whichever of these sees the end also reaps the child,
 * so the pid must not be used afterwards.
 */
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
#include "tools/simshared/spawn.h"

namespace {

// Runs in the child after fork: only async-signal-safe calls.
int enter_dir(void* dir) {
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  return chdir(static_cast<const char*>(dir)) != 0 ? errno : 0;
}

}  // namespace

int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  pid_t* pid, std::string* error) {
  if (argv.empty()) {
    *error = "no program to start";
    return -EINVAL;
  }
  std::vector<std::string> args = argv;
  // The child changes directory before the exec, so a relative path such as "./app" must be made
  // absolute while the caller's directory still applies.
  if (args[0].find('/') != std::string::npos) args[0] = absolute_path(args[0]);
  std::vector<char*> raw;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn call
  // returns.
  for (std::string& a : args) raw.push_back(&a[0]);
  raw.push_back(nullptr);
  simshared::SPAWN_STEP failed = simshared::SPAWN_STEP::kNone;
  int rc = simshared::spawn_program(
      raw.data(), enter_dir, const_cast<char*>(dir.c_str()), pid, &failed);
  if (rc == 0) return 0;
  const char* what = failed == simshared::SPAWN_STEP::kPipe   ? "pipe: "
                     : failed == simshared::SPAWN_STEP::kFork ? "fork: "
                                                              : nullptr;
  *error = what ? std::string(what) + strerror(-rc)
                : "cannot start " + argv[0] + ": " + strerror(-rc);
  return rc;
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
  // Polls about every 10 ms; a grace of 0 goes straight to SIGKILL.
  while (real_seconds() < deadline) {
    if (child_ended(pid, &status)) return status;
    sleep_real(0.01);
  }
  kill(pid, SIGKILL);
  // A signal handler can interrupt the wait, so EINTR is retried.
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
