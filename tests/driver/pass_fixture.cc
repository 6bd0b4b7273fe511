/*
 * Puts the process-wide runtime state back at its start before a test, runs one pass at a time
 * against a scripted VM, and renders the returned step as a string tests can compare. SetUp must
 * come first, since it makes the shared directory and marks the VM as up; after that, vm.calls and
 * log hold the latest pass only.
 */
#include "tests/driver/pass_fixture.h"

#include <sys/stat.h>

#include <algorithm>

#include "driver/guest_exchange.h"
#include "driver/pass.h"
#include "runtime/runtime_status.h"
#include "runtime/timer.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"

void PASS_TEST::SetUp() {
  SLOT_DIR_TEST::SetUp();
  ASSERT_EQ(mkdir("shared", 0755), 0);
  runtime_status = RuntimeStatus();
  reset_timer_state();
  reset_trickle_state();
  clear_upload_status_list();
  reset_guest_exchange();
  vm.script.poll_states = {{true, false, false, false}};
  vm.is_up = true;
}

void PASS_TEST::TearDown() {
  runtime_status = RuntimeStatus();
  reset_timer_state();
  SLOT_DIR_TEST::TearDown();
}

NEXT_STEP PASS_TEST::pass() {
  vm.calls.clear();
  STDERR_CAPTURE capture;
  NEXT_STEP next = run_pass(driver);
  log = log_messages(capture.stop(), true);
  return next;
}

bool PASS_TEST::logged(const std::string& text) const {
  return std::find(log.begin(), log.end(), text) != log.end();
}

std::string describe(const NEXT_STEP& step) {
  // Indexed by the numeric value of step.kind, so the names must keep the enumerators' order.
  static const char* const kinds[] = {"go_on", "finish", "temporary_exit",
                                      "plain_exit"};
  std::string out = kinds[static_cast<int>(step.kind)];
  out += " " + std::to_string(step.status) + " " + std::to_string(step.delay);
  if (step.has_text) out += " [" + step.text + "]";
  if (step.notice) out += " notice";
  return out;
}
