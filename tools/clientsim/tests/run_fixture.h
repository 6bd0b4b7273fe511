// Runs of the simulator with the stand-in application, in a fresh slot.
#ifndef KELDRUN_TOOLS_CLIENTSIM_TESTS_RUN_FIXTURE_H_
#define KELDRUN_TOOLS_CLIENTSIM_TESTS_RUN_FIXTURE_H_

#include <string>
#include <vector>

#include "tests/support/slot_dir.h"
#include "tools/clientsim/client_run.h"

// One line of the stand-in's app_log.txt.
struct APP_LOG_LINE {
  double at = 0;     // the stand-in's scenario seconds
  std::string what;  // "control_in", "liveness_in", "ufs", "probe", ...
  std::string text;  // newlines as \n
};

// Scenario seconds of this length keep every run well under a second.
constexpr double TEST_SECOND = 0.05;

class CLIENTSIM_RUN_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override;
  // Fails the test, and removes it, when a segment of the run is left.
  void TearDown() override;

 public:
  // Options that run the stand-in with `script` (its SECOND:ACTION words)
  // in ./slot, quietly, scaled by TEST_SECOND, with a 60-second timeout.
  CLIENTSIM_OPTIONS stub_options(const std::vector<std::string>& script);
  // run_client with `opt`; the summary goes to `summary`.
  RUN_RESULT run(CLIENTSIM_OPTIONS opt);
  // The stand-in's log, and the lines of one kind.
  std::vector<APP_LOG_LINE> app_log(const std::string& what = "");
  // shm_key from slot/init_data.xml, 0 when there is none.
  int shm_key_in_slot();

  std::string summary;
};

// Removes the System V segment of `key` if there is one; true when it was
// there.
bool remove_leftover_segment(int key);

#endif  // KELDRUN_TOOLS_CLIENTSIM_TESTS_RUN_FIXTURE_H_
