// The simulator's settings and its command line.
#ifndef KELDRUN_TOOLS_CLIENTSIM_OPTIONS_H_
#define KELDRUN_TOOLS_CLIENTSIM_OPTIONS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/clientsim/init_data.h"
#include "tools/clientsim/scenario.h"
#include "tools/clientsim/slot.h"

struct CLIENTSIM_OPTIONS {
  std::string slot = "slot";    // slot directory, created when missing
  std::vector<JOB_FILE> files;  // the job's files to put there
  INIT_VALUES init = default_init_values();  // shm_key, client_pid are ours
  int32_t shm_key = 0;           // 0: a free key; -1: orvik_mmap_file
  bool give_client_pid = false;  // client_pid instead of heartbeats
  std::vector<SCENARIO_STEP> scenario;
  double second = 1.0;      // real seconds per scenario second
  double timeout = 0;       // scenario seconds before the program is
                            // killed; 0: no limit
  int upload_status = 0;    // <status> of every upload answer
  std::string record_path;  // "" or a file for every message, one a line
  double stop_grace = 2.0;  // real seconds between SIGTERM and SIGKILL
  FILE* out = stdout;       // progress and summary; nullptr for none
  bool show_progress = true;
  bool show_summary = true;
  std::vector<std::string> program;  // program and its arguments
};

// Parses the command line (argv[0] is skipped). Returns 0, 1 for --help
// (the usage is in `error`), or -22 (EINVAL) with a line in `error`.
int parse_command_line(int argc, char** argv, CLIENTSIM_OPTIONS* opt,
                       std::string* error);

// The usage text.
const char* usage_text();

#endif  // KELDRUN_TOOLS_CLIENTSIM_OPTIONS_H_
