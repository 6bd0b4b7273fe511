/*
 * Answers usage requests and job checks with an exit status and gives other command lines to
 * keldrun_main.
 */
#include <cstring>

#include "driver/entry.h"
#include "driver/job_check.h"
#include "driver/usage.h"

int main(int argc, char** argv) {
  if (print_usage_request(argc, argv)) return 0;
  if (argc >= 2 && strcmp(argv[1], "--check-job") == 0) {
    return run_job_check(argc, argv, stdout);
  }
  keldrun_main(argc, argv);
}
