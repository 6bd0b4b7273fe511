// Starting one command with its output on a pipe, bounded in time and in
// memory. The piece of the VBoxManage runner that deals with processes.
#ifndef KELDRUN_VM_SHELL_COMMAND_H_
#define KELDRUN_VM_SHELL_COMMAND_H_

#include <cstddef>
#include <string>

// Output kept of one command: its first kCommandOutputHead bytes and its
// last kCommandOutputTail (from a line start), with a line naming the cut
// between them. Listings come first and error lines last, so both survive.
constexpr size_t kCommandOutputHead = 1024 * 1024;
constexpr size_t kCommandOutputTail = 64 * 1024;

// How one run ended.
struct COMMAND_RUN {
  int error_number = 0;        // errno when the pipe or child could not be made
  bool through_shell = false;  // /bin/sh ran the line
  int exit_status = -1;        // the child's exit status; -1 if it had none
  size_t left_out = 0;         // bytes of output dropped at the cut
};

// Runs `line` as /bin/sh -c "<line> 2>&1" would, without the shell where
// it can: a line that split_command_line (vm/quote_arg.h) reads is started
// directly with posix_spawnp, its program found on PATH; any other line, or
// one whose program cannot be started, goes to /bin/sh -c "<line> 2>&1"
// as before, so the shell's own message (such as "not found") is the
// output. Either way the child runs in a new process group, with the
// program's environment plus LC_ALL=C (replacing any LC_ALL), an empty
// signal mask, standard output and standard error on one pipe, standard
// input inherited and every other descriptor closed. Appends what it
// writes to `output` (bounded as above) until the pipe is closed and the
// child has ended, then reaps it.
// Returns 0; ERR_FOPEN with `run.error_number` set to errno when the pipe or
// the process cannot be made; ERR_TIMEOUT when the pipe is still open or the
// child still running `time_limit` seconds of now_seconds() after the
// start, after killing the whole process group with SIGKILL. Waits with
// poll() in steps of at most a second, so the limit follows the clock seam.
// Main thread.
int run_command_line(const std::string& line, double time_limit,
                     std::string& output, COMMAND_RUN& run);

#endif  // KELDRUN_VM_SHELL_COMMAND_H_
