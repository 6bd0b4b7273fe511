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

// Seconds of output still taken once the command's own process has ended:
// a descendant that holds the pipe after that is not waited for.
constexpr double kCommandOutputGrace = 2.0;
// A quiet pipe for this many milliseconds after the end is all there is.
constexpr int kCommandOutputQuietMs = 200;
// Seconds a command may stay stopped (SIGSTOP and the like) before its
// group is killed: it is sent SIGCONT at every stop, and counts as stopped
// until it has run a second without stopping again.
constexpr double kCommandStoppedLimit = 10.0;

// What the client's quit or abort gives when it cut a command short (or
// kept it from starting). One meaning only: the caller is to carry out the
// client's request, not the end a failed command leads to.
constexpr int RESULT_CUT_SHORT = -1001;

// How one run is watched.
struct COMMAND_WATCH {
  double time_limit = 900;  // seconds from the start to the kill
  double stopped_limit = kCommandStoppedLimit;
  double output_grace = kCommandOutputGrace;
  // Asked before the start and at every wait step (at most a second
  // apart); true cuts the command short. Null: never.
  bool (*cut_short)() = nullptr;
};

// How one run ended.
struct COMMAND_RUN {
  int error_number = 0;        // errno when the pipe or child could not be made
  bool through_shell = false;  // /bin/sh ran the line
  int exit_status = -1;        // the child's exit status; -1 if it had none
  size_t left_out = 0;         // bytes of output dropped at the cut
  bool stayed_stopped = false;     // killed for staying stopped
  bool descendant_killed = false;  // a descendant held the output at the end
};

// Runs `line` as /bin/sh -c "<line> 2>&1" would, without the shell where
// it can: a line that split_command_line (vm/quote_arg.h) reads is started
// directly with posix_spawnp, its program found on PATH; any other line, or
// one whose program cannot be started, goes to /bin/sh -c "<line> 2>&1"
// as before, so the shell's own message (such as "not found") is the
// output. Either way the child runs in a new process group, with the
// program's environment plus LC_ALL=C (replacing any LC_ALL), an empty
// signal mask, standard output and standard error on one pipe, standard
// input inherited and every other descriptor closed (marked close-on-exec
// in the caller just before the start; closed by the child where the
// kernel cannot mark them). Appends what it writes to `output` (bounded as
// above) and reaps it.
// The child's own end and its output are waited for together. For its
// first 50 ms the child is looked at when its output closes (then after
// pauses of 25 us and up: the end comes a moment after the close) or when
// a step passes, and its output is taken at the close or at the step's
// end; from then on its end is watched too (a pidfd) and its output taken
// as it comes. Once the child has ended, what its descendants still write
// is read for at most `output_grace` seconds (less once the pipe is quiet
// for kCommandOutputQuietMs), and a descendant still holding the pipe then
// is killed with the group (run.descendant_killed). A child that is
// stopped is sent SIGCONT (its whole group) at once; one that keeps
// stopping for `stopped_limit` seconds is killed with its group
// (run.stayed_stopped). What the pipe holds when a limit or `cut_short`
// ends the wait is kept.
// Returns 0; ERR_FOPEN with `run.error_number` set to errno when the pipe or
// the process cannot be made; ERR_TIMEOUT when the child still runs
// `time_limit` seconds after the start, or stayed stopped, after killing
// the whole process group with SIGKILL; RESULT_CUT_SHORT, the group killed
// (or nothing started), when `cut_short` answered true. Every limit is
// measured on monotonic_seconds() (util/clock.h); waits are poll() steps of
// at most a second, so a clock moved meanwhile is seen. Main thread.
int run_command_line(const std::string& line, const COMMAND_WATCH& watch,
                     std::string& output, COMMAND_RUN& run);

#endif  // KELDRUN_VM_SHELL_COMMAND_H_
