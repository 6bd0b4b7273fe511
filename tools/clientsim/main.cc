// orvik-clientsim: plays the ORVIK client for one program run in a slot.
#include <cstdio>
#include <string>

#include "tools/clientsim/client_run.h"
#include "tools/clientsim/options.h"
#include "tools/clientsim/summary.h"

// Plays one run from the command line: parse_command_line fills the options, run_client carries
// out the run, and simulator_exit_status turns its result into the exit status. Help exits with 0,
// bad options or a failed preparation with 2.
int main(int argc, char** argv) {
  CLIENTSIM_OPTIONS opt;
  std::string error;
  int r = parse_command_line(argc, argv, &opt, &error);
  if (r == 1) {
    fputs(error.c_str(), stdout);
    return 0;
  }
  if (r != 0) {
    fprintf(stderr, "orvik-clientsim: %s\n%s", error.c_str(), usage_text());
    return 2;
  }
  RUN_RESULT result;
  r = run_client(opt, &result, &error);
  if (r != 0) {
    fprintf(stderr, "orvik-clientsim: %s\n", error.c_str());
    return 2;
  }
  return simulator_exit_status(result);
}
