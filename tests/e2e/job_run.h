// Whole jobs run to one of their ends: the guest is a shell script that the
// simulated VM runs as its disk image, and the helpers read what the run
// left behind.
#ifndef KELDRUN_TESTS_E2E_JOB_RUN_H_
#define KELDRUN_TESTS_E2E_JOB_RUN_H_

#include <string>
#include <vector>

#include "tests/e2e/sim_client.h"

class JOB_RUN_TEST : public SIM_CLIENT_TEST {
 protected:
  void SetUp() override;

  // Writes the guest script: `body` after "#!/bin/sh" and a line that sets
  // $shared to the shared folder's host path.
  void set_guest(const std::string& body);

  // How many simulator calls hold every one of `words` as an argument.
  int calls_with(const std::vector<std::string>& words);
  // The elapsed time kept in the slot's vbox_checkpoint.xml, -1 when it
  // cannot be read whole.
  double saved_elapsed() const;
  // True when the simulator knows no VM and no medium and runs no VM.
  bool registry_is_empty();
  // How many log lines hold exactly `text` after their prefix.
  int log_count(const std::string& text) const;

  std::string task;  // the task's slot directory
};

// A job with the shared folder and `extra` elements.
std::string job_with(const std::string& extra);

#endif  // KELDRUN_TESTS_E2E_JOB_RUN_H_
