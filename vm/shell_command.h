// Starting one command with its output on a pipe, bounded in time. The
// piece of the VBoxManage runner that deals with processes.
#ifndef KELDRUN_VM_SHELL_COMMAND_H_
#define KELDRUN_VM_SHELL_COMMAND_H_

#include <string>

// Runs `line` as /bin/sh -c "<line> 2>&1" would, without the shell where
// it can: a line that split_command_line (vm/quote_arg.h) reads is started
// directly with posix_spawnp, its program found on PATH; any other line, or
// one whose program cannot be started, goes to /bin/sh -c "<line> 2>&1"
// as before, so the shell's own message (such as "not found") is the
// output. Either way the child runs in a new process group, with the
// program's environment plus LC_ALL=C (replacing any LC_ALL), an empty
// signal mask, standard output and standard error on one pipe, standard
// input inherited and every other descriptor closed. Appends what it
// writes to `output` until the pipe is closed, then reaps the child; its
// exit status is discarded.
// Returns 0; ERR_FOPEN with `error_number` set to errno when the pipe or
// the process cannot be made; ERR_TIMEOUT when the pipe is still open
// `time_limit` seconds of now_seconds() after the start, after killing the
// whole process group with SIGKILL. Waits with poll() in steps of at most
// a second, so the limit follows the clock seam. Main thread.
int run_command_line(const std::string& line, double time_limit,
                     std::string& output, int& error_number);

#endif  // KELDRUN_VM_SHELL_COMMAND_H_
