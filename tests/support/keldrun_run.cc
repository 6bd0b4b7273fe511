/*
 * Forks and execs the binary named by KELDRUN_BINARY with its standard output on a pipe, reads the
 * pipe to its end, and only then reaps the child, which could otherwise block on a full pipe.
 */
#include "tests/support/keldrun_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/slot_dir.h"

KELDRUN_RUN run_keldrun(const std::vector<std::string>& args,
                        const char* err_file) {
  KELDRUN_RUN run;
  int ends[2];
  if (pipe(ends) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    if (err_file && !freopen(err_file, "w", stderr)) _exit(99);
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    std::vector<const char*> argv = {KELDRUN_BINARY};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(KELDRUN_BINARY, const_cast<char* const*>(argv.data()));
    _exit(98);
  }
  // The read loop ends only when no write end is open, so the parent drops its own first.
  close(ends[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(ends[0], buffer, sizeof(buffer))) > 0) {
    run.out.append(buffer, n);
  }
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (err_file) run.err = read_file(err_file);
  return run;
}
