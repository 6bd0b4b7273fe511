// One run of a program as the client runs a task: prepare the slot, create
// the shared block, start the program, follow the scenario while taking and
// answering its messages, and clean up whatever happens.
#ifndef KELDRUN_TOOLS_CLIENTSIM_CLIENT_RUN_H_
#define KELDRUN_TOOLS_CLIENTSIM_CLIENT_RUN_H_

#include <cstdint>
#include <string>

#include "tools/clientsim/options.h"
#include "tools/clientsim/recorder.h"

struct MARKER_FILE {
  bool present = false;  // the file exists in the slot
  std::string text;      // its whole content
};

struct RUN_RESULT {
  bool started = false;          // the program was started
  int wait_status = 0;           // as waitpid gave it, once started
  bool timed_out = false;        // killed after the timeout
  int stop_signal = 0;           // SIGINT/SIGTERM/SIGHUP that stopped the run
  bool vanished = false;         // the scenario's vanish step was taken
  int32_t shm_key = 0;           // key in init_data.xml (-1: orvik_mmap_file)
  bool segment_removed = false;  // nothing of the shared block is left
  double ended_at = 0;           // scenario seconds
  int heartbeats_sent = 0;
  MARKER_FILE finish_called;   // orvik_finish_called
  MARKER_FILE temporary_exit;  // orvik_temporary_exit
  RECORDER recorder;           // every message, and the last report
};

// Runs `opt.program` in `opt.slot`. Returns 0 when the program was started
// and the run ended (by the program's end, the timeout or a stop signal:
// see `result`), or -errno of the preparation with a line in `error`.
// Installs its own SIGINT, SIGTERM and SIGHUP handlers for the run and puts
// the previous ones back. Not reentrant; one run at a time per process.
int run_client(const CLIENTSIM_OPTIONS& opt, RUN_RESULT* result,
               std::string* error);

// The contents of a marker file in `slot`.
MARKER_FILE read_marker(const std::string& slot, const char* name);

#endif  // KELDRUN_TOOLS_CLIENTSIM_CLIENT_RUN_H_
