#include "tools/clientsim/scenario.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

TEST(CLIENTSIM_SCENARIO_TEST, ParsesEveryActionWithItsArguments) {
  std::vector<SCENARIO_STEP> steps;
  std::string error;
  ASSERT_EQ(parse_scenario("1 suspend; 2 resume\n3 quit # soon\n4 abort;"
                           "5 reread_app_info ncpus=2 slot=3;"
                           "6 network_available; 7 suspend_network on;"
                           "7.5 suspend_network off; 8 stop_heartbeats;"
                           "9 start_heartbeats; 10 vanish;"
                           "11 stop heartbeats; 12 start heartbeats;"
                           "13 signal TERM; 14 signal SIGUSR1",
                           &steps, &error),
            0)
      << error;
  struct {
    double at;
    int action;
    bool on;
  } expected[] = {{1, ACTION_SUSPEND, true},
                  {2, ACTION_RESUME, true},
                  {3, ACTION_QUIT, true},
                  {4, ACTION_ABORT, true},
                  {5, ACTION_REREAD_APP_INFO, true},
                  {6, ACTION_NETWORK_AVAILABLE, true},
                  {7, ACTION_SUSPEND_NETWORK, true},
                  {7.5, ACTION_SUSPEND_NETWORK, false},
                  {8, ACTION_STOP_HEARTBEATS, true},
                  {9, ACTION_START_HEARTBEATS, true},
                  {10, ACTION_VANISH, true},
                  {11, ACTION_STOP_HEARTBEATS, true},
                  {12, ACTION_START_HEARTBEATS, true},
                  {13, ACTION_SIGNAL, true},
                  {14, ACTION_SIGNAL, true}};
  ASSERT_EQ(steps.size(), sizeof(expected) / sizeof(expected[0]));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(steps[i].at, expected[i].at);
    EXPECT_EQ(steps[i].action, expected[i].action);
    EXPECT_EQ(steps[i].on, expected[i].on);
  }
  EXPECT_EQ(steps[4].settings, (std::vector<std::string>{"ncpus=2", "slot=3"}));
  EXPECT_STREQ(action_name(steps[6].action), "suspend_network");
  EXPECT_EQ(steps[13].signal, SIGTERM);
  EXPECT_EQ(steps[14].signal, SIGUSR1);
}

TEST(CLIENTSIM_SCENARIO_TEST, OrdersByTimeKeepingTheOrderWithinASecond) {
  std::vector<SCENARIO_STEP> steps;
  std::string error;
  ASSERT_EQ(parse_scenario("5 quit; 2 suspend; 2 resume", &steps, &error), 0);
  // The second text is merged by time into the existing list: abort at 3 lands between resume at 2
  // and quit at 5. The two steps at 2 keep their written order.
  ASSERT_EQ(parse_scenario("3 abort", &steps, &error), 0);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].action, ACTION_SUSPEND);
  EXPECT_EQ(steps[1].action, ACTION_RESUME);
  EXPECT_EQ(steps[2].action, ACTION_ABORT);
  EXPECT_EQ(steps[3].action, ACTION_QUIT);
}

TEST(CLIENTSIM_SCENARIO_TEST, WhenStepsWaitForAFileAndKeepTheirPlace) {
  std::vector<SCENARIO_STEP> steps;
  std::string error;
  // A waiting step acts as a barrier, and timed steps are sorted only among those between two
  // barriers. So 9 and 2 become 2 and 9 ahead of the first "when", and 5 and 1 become 1 and 5
  // behind it; the 1 does not move ahead of the 2.
  ASSERT_EQ(parse_scenario("9 suspend; 2 resume; when shared/written quit;"
                           "5 abort; 1 network_available;"
                           "when ./a.b stop heartbeats;"
                           "when x suspend_network off; when y"
                           " reread_app_info ncpus=1",
                           &steps, &error),
            0)
      << error;
  struct {
    const char* when;
    double at;
    int action;
  } expected[] = {{"", 2, ACTION_RESUME},
                  {"", 9, ACTION_SUSPEND},
                  {"shared/written", 0, ACTION_QUIT},
                  {"", 1, ACTION_NETWORK_AVAILABLE},
                  {"", 5, ACTION_ABORT},
                  {"./a.b", 0, ACTION_STOP_HEARTBEATS},
                  {"x", 0, ACTION_SUSPEND_NETWORK},
                  {"y", 0, ACTION_REREAD_APP_INFO}};
  ASSERT_EQ(steps.size(), sizeof(expected) / sizeof(expected[0]));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // Exactly one of the two conditions applies to a step: a timed one has an empty path, a
    // waiting one keeps its time at 0.
    EXPECT_EQ(steps[i].when, expected[i].when);
    EXPECT_DOUBLE_EQ(steps[i].at, expected[i].at);
    EXPECT_EQ(steps[i].action, expected[i].action);
  }
  EXPECT_FALSE(steps[6].on);
  EXPECT_EQ(steps[7].settings, (std::vector<std::string>{"ncpus=1"}));
  // A later text goes after the waiting steps, not into their order.
  ASSERT_EQ(parse_scenario("0 quit", &steps, &error), 0);
  // Time 0 is the lowest possible, yet the quit goes last, because the waiting steps already in
  // the list hold it back.
  EXPECT_EQ(steps.back().action, ACTION_QUIT);
  EXPECT_EQ(steps[0].action, ACTION_RESUME);
}

TEST(CLIENTSIM_SCENARIO_TEST, RejectsBadStepsAndKeepsTheList) {
  struct {
    const char* text;
    const char* error;
  } rows[] = {
      {"1 suspend; x quit", "scenario step 2: bad time 'x'"},
      {"-1 quit", "scenario step 1: bad time '-1'"},
      {"2", "scenario step 1: no action"},
      {"2 sleep", "scenario step 1: unknown action 'sleep'"},
      {"2 suspend_network",
       "scenario step 1: suspend_network needs 'on' or "
       "'off'"},
      {"2 quit now", "scenario step 1: quit takes no argument"},
      {"2 reread_app_info ncpus",
       "scenario step 1: reread_app_info takes name=value, not 'ncpus'"},
      {"when", "scenario step 1: when needs a path"},
      {"when done", "scenario step 1: no action"},
      {"when done sleep", "scenario step 1: unknown action 'sleep'"},
      {"when done quit now", "scenario step 1: quit takes no argument"},
      {"1 quit; when /tmp/x quit",
       "scenario step 2: when path '/tmp/x' is not inside the slot"},
      {"when .. quit",
       "scenario step 1: when path '..' is not inside the slot"},
      {"when ../x quit",
       "scenario step 1: when path '../x' is not inside the slot"},
      {"when shared/../../x quit",
       "scenario step 1: when path 'shared/../../x' is not inside the slot"},
      {"when a/.. quit",
       "scenario step 1: when path 'a/..' is not inside the slot"},
      {"1 signal",
       "scenario step 1: signal needs one of TERM, INT, HUP, USR1, "
       "USR2, KILL"},
      {"1 signal STOP",
       "scenario step 1: signal needs one of TERM, INT, HUP, "
       "USR1, USR2, KILL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<SCENARIO_STEP> steps(1);
    std::string error;
    EXPECT_EQ(parse_scenario(row.text, &steps, &error), -22);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(steps.size(), 1u);
  }
}

}  // namespace
