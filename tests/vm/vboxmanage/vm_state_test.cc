/*
 * Checks the functions that turn VirtualBox's text into values: a state name into flags,
 * showvminfo output into a state name, and log text into a process ID. Each test walks a table of
 * inputs and expected results, with the input as the trace of a failure. The state test also
 * compares its rows with known_vm_states() in both directions, so a state added to the program
 * needs a row here. The two readers are given a marker value beforehand, which must survive when
 * nothing is found.
 */
#include "vm/vboxmanage/run_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

using vboxmanage::VM_STATE_FLAGS;

TEST(VM_STATE_FLAGS_OF, FollowTheStateTable) {
  // In these rows `listed` is set exactly when the state is up or crashed. Names match exactly:
  // "Running" and "running " are unknown and have no flag set.
  const struct {
    const char* state;
    bool up, paused, saving, restoring, crashed, stuck, listed, known;
  } rows[] = {
      {"running", 1, 0, 0, 0, 0, 0, 1, 1},
      {"paused", 1, 1, 0, 0, 0, 0, 1, 1},
      {"starting", 1, 0, 0, 0, 0, 0, 1, 1},
      {"stopping", 1, 0, 0, 0, 0, 0, 1, 1},
      {"saving", 1, 0, 1, 0, 0, 0, 1, 1},
      {"restoring", 1, 0, 0, 1, 0, 0, 1, 1},
      {"livesnapshotting", 1, 0, 0, 0, 0, 0, 1, 1},
      {"onlinesnapshotting", 1, 0, 0, 0, 0, 0, 1, 1},
      {"deletingsnapshotlive", 1, 0, 0, 0, 0, 0, 1, 1},
      {"deletingsnapshotlivepaused", 1, 1, 0, 0, 0, 0, 1, 1},
      {"teleporting", 1, 0, 0, 0, 0, 0, 1, 1},
      {"teleportingpausedvm", 1, 0, 0, 0, 0, 0, 1, 1},
      {"teleportingin", 1, 0, 0, 0, 0, 0, 1, 1},
      {"faulttolerantsyncing", 1, 0, 0, 0, 0, 0, 1, 1},
      {"aborted", 0, 0, 0, 0, 1, 0, 1, 1},
      {"gurumeditation", 0, 0, 0, 0, 1, 1, 1, 1},
      {"aborted-saved", 0, 0, 0, 0, 1, 0, 1, 1},
      {"poweroff", 0, 0, 0, 0, 0, 0, 0, 1},
      {"saved", 0, 0, 0, 0, 0, 0, 0, 1},
      {"teleported", 0, 0, 0, 0, 0, 0, 0, 1},
      {"settingup", 0, 0, 0, 0, 0, 0, 0, 1},
      {"snapshotting", 0, 0, 0, 0, 0, 0, 0, 1},
      {"restoringsnapshot", 0, 0, 0, 0, 0, 0, 0, 1},
      {"deletingsnapshot", 0, 0, 0, 0, 0, 0, 0, 1},
      {"unknown", 0, 0, 0, 0, 0, 0, 0, 0},
      {"Running", 0, 0, 0, 0, 0, 0, 0, 0},
      {"running ", 0, 0, 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("state '") + row.state + "'");
    VM_STATE_FLAGS f = vboxmanage::vm_state_flags(row.state);
    EXPECT_EQ(f.is_up, row.up);
    EXPECT_EQ(f.is_paused, row.paused);
    EXPECT_EQ(f.is_saving, row.saving);
    EXPECT_EQ(f.is_restoring, row.restoring);
    EXPECT_EQ(f.has_crashed, row.crashed);
    EXPECT_EQ(f.is_stuck, row.stuck);
    EXPECT_EQ(f.listed, row.listed);
    EXPECT_EQ(f.known, row.known);
  }
  // Every state of the program's table has its row above, once.
  std::set<std::string> seen;
  for (const std::string& state : vboxmanage::known_vm_states()) {
    SCOPED_TRACE(state);
    EXPECT_TRUE(seen.insert(state).second) << "twice in the table";
    size_t found = 0;
    for (const auto& row : rows) {
      if (state == row.state && row.known) ++found;
    }
    // Only rows marked known count, so a table state whose row says otherwise fails too.
    EXPECT_EQ(found, 1u) << "no row of the test for a state of the table";
  }
  // Each table state has exactly one known row by now, so equal counts mean that no known row is
  // left over.
  size_t known_rows = 0;
  for (const auto& row : rows) known_rows += row.known;
  EXPECT_EQ(seen.size(), known_rows) << "a known row not in the table";
}

// The key must be followed by an equals sign and a quote, so VMStateChangeTime is not mistaken for
// it. An empty value still counts as found, and a missing closing quote gives the rest of the
// text.
TEST(READ_VM_STATE, TakesTheQuotedValueAfterTheKey) {
  const struct {
    const char* output;
    bool found;
    const char* state;
  } rows[] = {
      {"name=\"job\"\nVMState=\"running\"\nVMStateChangeTime=\"x\"\n", true,
       "running"},
      {"VMStateChangeTime=\"2026\"\nVMState=\"saved\"\n", true, "saved"},
      {"VMState=\"\"\n", true, ""},
      {"VMState=\"paused", true, "paused"},
      {"VMState=running\n", false, "-"},
      {"vmstate=\"running\"\n", false, "-"},
      {"", false, "-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    std::string state = "-";
    EXPECT_EQ(vboxmanage::read_vm_state(row.output, state), row.found);
    EXPECT_EQ(state, row.state);
  }
}

// Only the first "Process ID:" line counts: if it is blank, the 5 on the next line is not taken. A
// blank must follow the colon. A number beyond int32_t, such as 99999999999, is found but read as
// 0.
TEST(READ_PROCESS_ID, TakesTheTrimmedNumberOfTheFirstLine) {
  const struct {
    const char* log;
    bool found;
    int32_t pid;
  } rows[] = {
      {"00:00:00.000052 Process ID: 4242\n00:00:00.1 x\n", true, 4242},
      {"Process ID: \t 77 \r\nProcess ID: 88\n", true, 77},
      {"Process ID: 31", true, 31},
      {"Process ID:  \nProcess ID: 5\n", false, -1},
      {"Process ID:5\n", false, -1},
      {"no id here\n", false, -1},
      {"Process ID: 99999999999\n", true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.log);
    // No row expects -1 from a found number, so it shows that a failed read left `pid` alone.
    int32_t pid = -1;
    EXPECT_EQ(vboxmanage::read_process_id(row.log, pid), row.found);
    EXPECT_EQ(pid, row.pid);
  }
}

}  // namespace
