/*
 * An errno arriving through the pipe means the program never started; end of file means exec
 * succeeded.
 */
#include "tools/simshared/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace simshared {

int spawn_program(char* const* argv, SPAWN_SETUP setup, void* context,
                  pid_t* pid, SPAWN_STEP* failed) {
  *failed = SPAWN_STEP::kNone;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *failed = SPAWN_STEP::kPipe;
    return -errno;
  }
  // What the caller has buffered goes out before anything the child writes
  // to the same streams.
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    *failed = SPAWN_STEP::kFork;
    return -err;
  }
  if (child == 0) {
    int err = setup ? setup(context) : 0;
    if (err == 0) {
      execvp(argv[0], argv);
      err = errno;
    }
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    // _exit skips the exit handlers and stdio flushing that belong to the parent.
    _exit(127);
  }
  // While the parent held this end open, the read below would never reach end of file.
  close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    *failed = SPAWN_STEP::kChild;
    // A negative set-up result is no errno and comes back as -ECHILD.
    return err > 0 ? -err : -ECHILD;
  }
  *pid = child;
  return 0;
}

}  // namespace simshared
