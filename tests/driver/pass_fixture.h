// A monitoring pass in process: a fresh slot with its "shared" directory,
// the manual clock, the scripted controller with a running VM, and the
// runtime's process-wide state back at its start values.
#ifndef KELDRUN_TESTS_DRIVER_PASS_FIXTURE_H_
#define KELDRUN_TESTS_DRIVER_PASS_FIXTURE_H_

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/next_step.h"
#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/recording_vm.h"

class PASS_TEST : public SLOT_DIR_TEST {
 protected:
  PASS_TEST() : driver(vm) {}
  void SetUp() override;
  void TearDown() override;

  // One pass, with its log captured into `log` (messages without their
  // prefix) and its calls into vm.calls (cleared first).
  NEXT_STEP pass();
  // Whether a captured log message equals `text`.
  bool logged(const std::string& text) const;

  MANUAL_CLOCK clock;
  SCRIPTED_VM vm;
  DRIVER driver;
  std::vector<std::string> log;
};

// "kind status delay [text] notice" for failure messages.
std::string describe(const NEXT_STEP& step);

#endif  // KELDRUN_TESTS_DRIVER_PASS_FIXTURE_H_
