// The report printed when the run is over.
#ifndef KELDRUN_TOOLS_CLIENTSIM_SUMMARY_H_
#define KELDRUN_TOOLS_CLIENTSIM_SUMMARY_H_

#include <cstdio>
#include <string>

#include "tools/clientsim/client_run.h"

// The summary text:
//   program: exit status 0
//   orvik_finish_called:
//     0
//   orvik_temporary_exit: none
//   cpu time: 12.500000
//   fraction done: 0.250000
//   status reports: 10
//   messages sent: 14 (12 heartbeats)
//   messages received: 11
//     [     1.000] status_out <current_cpu_time>...
//   trickles taken: 1
//     results: 52 bytes
//   uploads asked: 1
//     out.dat: 2048 bytes (answered 0)
//   ended: the job completed: All done.
//   segment: key 1262698496 removed
// "program:" also says "(timed out)", "(stopped by signal 15)" or
// "(client vanished)"; values not reported read "none"; message texts are
// escaped onto one line.
std::string summary_text(const RUN_RESULT& result);

// How the run ended, in plain words, from the program's end and its
// marker files: "the job completed", "the job failed with status 194",
// "the task is to run again later, in 600 seconds: waiting", ...
std::string ending_text(const RUN_RESULT& result);

// The process exit status of the simulator for a finished run: 0 when the
// program ended by itself, 3 after a timeout, 128 + signal when a stop
// signal ended the run.
int simulator_exit_status(const RUN_RESULT& result);

#endif  // KELDRUN_TOOLS_CLIENTSIM_SUMMARY_H_
