// The simulator's children: the program under test, and the stand-in whose
// process id is given to the program as the client's.
#ifndef KELDRUN_TOOLS_CLIENTSIM_PROCESSES_H_
#define KELDRUN_TOOLS_CLIENTSIM_PROCESSES_H_

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `argv` with `dir` as its working directory and standard input from
// /dev/null. A program path with a '/' is taken from the caller's directory,
// one without from PATH. Returns 0, or -errno of fork, chdir or exec with a
// line in `error`.
int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  pid_t* pid, std::string* error);

// Starts a child that does nothing until it is killed (or the simulator
// dies). Returns 0 or -errno.
int start_stand_in(pid_t* pid);

// True when `pid` has ended; `wait_status` then holds its status as waitpid
// gives it.
bool child_ended(pid_t pid, int* wait_status);

// SIGTERM, up to `grace` real seconds to end, then SIGKILL; reaps it.
// Returns the wait status.
int stop_child(pid_t pid, double grace);

// "exit status 3", "killed by signal 11" for a wait status.
std::string wait_status_text(int wait_status);

#endif  // KELDRUN_TOOLS_CLIENTSIM_PROCESSES_H_
