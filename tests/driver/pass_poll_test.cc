// When a pass asks VirtualBox for the VM's state: at the first pass, after
// a sign of a change (a command of its own, a state-change line of the VM
// log, the VM process gone), and at the latest every kSafetyPollInterval.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "driver/pass.h"
#include "tests/driver/pass_fixture.h"

namespace {

class PASS_POLL_TEST : public PASS_TEST {
 protected:
  // The numbers of the passes `first` to `last` that polled; stops after a
  // pass that ends.
  std::string polling_passes(int first, int last) {
    std::string polled;
    for (int i = first; i <= last; i++) {
      size_t before = vm.polls;
      NEXT_STEP next = pass();
      if (vm.polls != before) polled += std::to_string(i) + " ";
      if (describe(next) != describe(go_on())) break;
    }
    return polled;
  }
};

TEST(PASS_POLL_RULES_TEST, VmPollDue) {
  struct ROW {
    bool polled;
    double polled_at;
    bool may_have_changed, process_gone;
    double now;
    bool due;
  } rows[] = {
      {false, 0, false, false, 0, true},      // never asked
      {true, 100, false, false, 101, false},  // quiet
      {true, 100, false, false, 109.9, false},
      {true, 100, false, false, 110, true},  // the safety poll
      {true, 100, true, false, 101, true},   // a command or a log line
      {true, 100, false, true, 101, true},   // the VM process ended
      {true, 100, false, false, 50, false},  // clock behind the poll
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.now);
    POLL_INPUTS in;
    in.polled = row.polled;
    in.polled_at = row.polled_at;
    in.may_have_changed = row.may_have_changed;
    in.process_gone = row.process_gone;
    EXPECT_EQ(vm_poll_due(in, row.now), row.due);
  }
}

TEST_F(PASS_POLL_TEST, QuietVmIsAskedOnlyByTheSafetyPoll) {
  EXPECT_EQ(polling_passes(1, 25), "1 11 21 ");
  // The log's reading goes on between polls: nothing else is called.
  EXPECT_EQ(vm.calls, "");
}

struct SIGN_ROW {
  const char* name;
  std::function<void(SCRIPTED_VM&)> before_pass_3;
  const char* polled;  // the passes that poll, of six
};

class PASS_POLL_SIGN_TEST : public PASS_POLL_TEST,
                            public testing::WithParamInterface<SIGN_ROW> {};

TEST_P(PASS_POLL_SIGN_TEST, IsAskedAboutAtTheNextPass) {
  SCOPED_TRACE(GetParam().name);
  std::string polled = polling_passes(1, 2);
  GetParam().before_pass_3(vm);
  polled += polling_passes(3, 6);
  EXPECT_EQ(polled, GetParam().polled);
}

const SIGN_ROW kSigns[] = {
    {"the VM goes down, as its log says",
     [](SCRIPTED_VM& vm) {
       vm.script.poll_states.push_back({false, false, false, false});
     },
     "1 3 "},
    // The pass resumes it, and polls after its own command.
    {"the VM is paused by someone else, as its log says",
     [](SCRIPTED_VM& vm) {
       vm.script.poll_states.push_back({true, true, false, false});
       vm.script.poll_states.push_back({true, false, false, false});
     },
     "1 3 4 "},
    {"a command of the driver's own",
     [](SCRIPTED_VM& vm) { vm.set_cpu_cap(50); }, "1 3 "},
    {"the VM process ended",
     [](SCRIPTED_VM& vm) {
       vm.start_confirmed = true;
       vm.vm_process_id = INT_MAX;  // above any pid_max
     },
     "1 3 4 5 6 "},
};

INSTANTIATE_TEST_SUITE_P(Signs, PASS_POLL_SIGN_TEST, testing::ValuesIn(kSigns),
                         [](const testing::TestParamInfo<SIGN_ROW>& row) {
                           return std::to_string(row.index);
                         });

}  // namespace
