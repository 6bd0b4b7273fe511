// The loop itself: passes until one ends the process through carry_out.
#include <gtest/gtest.h>

#include <string>

#include "driver/monitor_loop.h"
#include "tests/driver/pass_fixture.h"

namespace {

class MONITOR_LOOP_TEST : public PASS_TEST {};

TEST_F(MONITOR_LOOP_TEST, RunsPassesUntilTheGuestCompletes) {
  vm.completion_trigger_file = "completed";
  vm.script.on_call = [this](const std::string& name) {
    // The guest finishes during the fifth pass.
    if (name == "poll_vm(true)" && vm.polls == 5) {
      write_file("shared/completed", "7\n");
    }
  };
  CHILD_RESULT r = run_in_child(
      [](void* arg) { run_monitoring_loop(*static_cast<DRIVER*>(arg)); },
      &driver);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_NE(r.err.find("VM Completion File Detected."), std::string::npos);
  EXPECT_NE(r.err.find("called orvik_finish(7)"), std::string::npos) << r.err;
}

}  // namespace
