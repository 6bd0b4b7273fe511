// Snapshots: the tree with its current mark, deletion by UUID, and
// restoring the current one.
#include <gtest/gtest.h>

#include <regex>

#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

using SNAPSHOTS_TEST = SIM_TEST;

// Collects the UUIDs in the order the listing prints them, parents before children, so index 1 in
// a three-deep chain is the middle snapshot. The regex is a named variable because the iterator
// keeps a pointer to it.
std::vector<std::string> uuids_of(const std::string& list) {
  std::vector<std::string> out;
  std::regex re("\\(UUID: ([0-9a-f-]+)\\)");
  for (std::sregex_iterator it(list.begin(), list.end(), re), end; it != end;
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST_F(SNAPSHOTS_TEST, TreeMarksTheCurrentAndDeleteWorksByUuid) {
  make_vm("chain");
  ASSERT_EQ(vbm("startvm \"chain\" --type headless").status, 0);
  ASSERT_EQ(wait_state("chain", "running"), "running");
  // Each snapshot becomes a child of the one before, which gives a chain with three more blanks of
  // indent per level and the mark on the last one taken.
  for (const char* name : {"orvik_60", "orvik_120", "orvik_180"}) {
    RUN_RESULT r = vbm(std::string("snapshot \"chain\" take ") + name);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  std::string list = vbm("snapshot \"chain\" list ").output;
  EXPECT_EQ(normalize(list),
            "   Name: orvik_60 (UUID: <uuid>)\n"
            "      Name: orvik_120 (UUID: <uuid>)\n"
            "         Name: orvik_180 (UUID: <uuid>) *\n");
  std::vector<std::string> ids = uuids_of(list);
  ASSERT_EQ(ids.size(), 3u);
  // Deleting the middle of the chain must hang orvik_180 under orvik_60 and leave the current mark
  // on it.
  RUN_RESULT del = vbm("snapshot \"chain\" delete " + dq(ids[1]) + " ");
  EXPECT_NE(del.output.find("Deleting snapshot 'orvik_120' (" + ids[1] + ")"),
            std::string::npos);
  EXPECT_EQ(normalize(vbm("snapshot \"chain\" list ").output),
            "   Name: orvik_60 (UUID: <uuid>)\n"
            "      Name: orvik_180 (UUID: <uuid>) *\n");
  std::string info = vbm("showvminfo \"chain\" --machinereadable").output;
  EXPECT_EQ(mr_value(info, "CurrentSnapshotUUID"), ids[2]);
  // The node name carries the depth: with orvik_120 gone, the current snapshot is one level below
  // the root, hence a single "-1".
  EXPECT_EQ(mr_value(info, "CurrentSnapshotNode"), "SnapshotName-1");
  EXPECT_NE(vbm("snapshot \"chain\" delete \"nonesuch\" ")
                .output.find("VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"),
            std::string::npos);
}

TEST_F(SNAPSHOTS_TEST, RestoreCurrentOnlyWhenNotRunning) {
  make_vm("back");
  EXPECT_EQ(vbm("snapshot \"back\" restorecurrent ").output,
            "This machine does not have any snapshots\n");
  ASSERT_EQ(vbm("startvm \"back\" --type headless").status, 0);
  ASSERT_EQ(wait_state("back", "running"), "running");
  ASSERT_EQ(vbm("snapshot \"back\" take orvik_5").status, 0);
  // The machine is still running here, so the restore is refused with the invalid-state code. The
  // same command succeeds after the poweroff below.
  RUN_RESULT refused = vbm("snapshot \"back\" restorecurrent ");
  EXPECT_NE(refused.output.find("(0x80bb0002)"), std::string::npos)
      << refused.output;
  ASSERT_EQ(vbm("controlvm \"back\" poweroff").status, 0);
  RUN_RESULT restored = vbm("snapshot \"back\" restorecurrent ");
  EXPECT_EQ(restored.status, 0);
  EXPECT_NE(restored.output.find("Restoring snapshot 'orvik_5' ("),
            std::string::npos);
  // A snapshot of a running machine brings back its saved state.
  EXPECT_EQ(state("back"), "saved");
  // The start goes through the restored saved state, which shows that the state is usable and not
  // just reported.
  ASSERT_EQ(vbm("startvm \"back\" --type headless").status, 0);
  EXPECT_EQ(wait_state("back", "running"), "running");
}

}  // namespace

}  // namespace vboxsim
