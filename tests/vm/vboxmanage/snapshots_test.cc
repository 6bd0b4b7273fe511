/*
 * Checks snapshot naming and list parsing as plain functions, then checkpoint, prune, restore and
 * screenshot on a VM object whose commands go to the VirtualBox simulator. Tests that need a
 * machine build one, bring it to a state with direct simulator calls, run an operation under a
 * stderr capture, and compare its return value, its log, the replay of commands sent and the state
 * the simulator reports. Direct calls stay out of the replay, so setup can use them without
 * disturbing the comparisons.
 */
#include "vm/vboxmanage/snapshots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/vboxmanage/sim_machine.h"
#include "vm/vbm_popen.h"

namespace {

class SNAPSHOTS_TEST : public SIM_MACHINE_TEST {
 protected:
  // Takes a snapshot with the simulator itself; returns its UUID.
  std::string take_directly(const std::string& name) {
    const std::string out =
        vboxmanage("snapshot " + quoted(vm.vm_instance_name) + " take " + name);
    const std::string head = "Snapshot taken. UUID: ";
    size_t at = out.find(head);
    EXPECT_NE(at, std::string::npos) << out;
    // EXPECT_NE only records the failure and goes on, so this return keeps the offset arithmetic
    // below away from npos.
    if (at == std::string::npos) return "";
    at += head.size();
    // The UUID runs to the end of its line. Without a line feed the count becomes huge, and substr
    // cuts it at the end of the text.
    return out.substr(at, out.find('\n', at) - at);
  }

  std::string snapshot_list() {
    return vboxmanage("snapshot " + quoted(vm.vm_instance_name) + " list");
  }

  // The trailing space belongs to the command as it is sent; the replay lines are compared
  // exactly, so dropping it here would fail the prune tests.
  std::string delete_line(const std::string& uuid) {
    return "VBoxManage -q snapshot " + quoted(vm.vm_instance_name) +
           " delete " + quoted(uuid) + " ";
  }
};

// The fraction is cut, not rounded: 125.9 gives 125 and -1.5 gives -1. A time beyond the int range
// is clamped, so 1e12 gives 2147483647.
TEST(SNAPSHOT_NAME, IsTheElapsedTimeTruncatedTowardsZero) {
  const struct {
    double elapsed;
    const char* name;
  } rows[] = {
      {125.9, "orvik_125"}, {600.0, "orvik_600"},       {0.4, "orvik_0"},
      {-1.5, "orvik_-1"},   {1e12, "orvik_2147483647"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(vboxmanage::checkpoint_snapshot_name(row.elapsed), row.name)
        << row.elapsed;
  }
}

// The nested layout of "snapshot list": children after their parent, three
// spaces deeper, the current one marked; descriptions on lines of their own.
TEST(STALE_SNAPSHOT_IDS, ChildrenComeFirstAndTheCurrentOneStays) {
  // An id is what follows "(UUID: " up to the closing parenthesis, or up to the line feed when
  // there is none, which is why u4 keeps its carriage return. The description line also looks like
  // an entry and counts as one.
  const std::string list =
      "   Name: base (UUID: u1)\n"
      "   Description:\nfirst (UUID: in text)*\n"
      "      Name: child (UUID: u2)\n"
      "         Name: grandchild (UUID: u3) *\n"
      "      Name: sibling (UUID: u4\r\n";
  // Ids come in reverse line order, which puts each child before its parent. With false, lines
  // marked with a star after the parenthesis are skipped: u3 and the description text.
  EXPECT_EQ(vboxmanage::stale_snapshot_ids(list, false),
            (std::vector<std::string>{"u4\r", "u2", "u1"}));
  EXPECT_EQ(vboxmanage::stale_snapshot_ids(list, true),
            (std::vector<std::string>{"u4\r", "u3", "u2", "in text", "u1"}));
  // The no-snapshots line ends the list, in English or (7.0 on) Russian.
  for (const char* none : {"This machine does not have any snapshots",
                           "У этой машины нет снимков"}) {
    // The walk goes from the last line up, so u2 is collected before the notice is met and u1,
    // above it, is not reached.
    EXPECT_EQ(vboxmanage::stale_snapshot_ids("   Name: a (UUID: u1)\n" +
                                                 std::string(none) +
                                                 "\n   Name: b (UUID: u2)\n",
                                             true),
              (std::vector<std::string>{"u2"}))
        << none;
  }
  EXPECT_TRUE(vboxmanage::stale_snapshot_ids("", true).empty());
}

TEST_F(SNAPSHOTS_TEST, CheckpointKeepsOnlyTheNewestSnapshot) {
  MANUAL_CLOCK clock;
  create_vm();
  start_vm_directly();
  STDERR_CAPTURE capture;
  // The second call makes orvik_725 current. The first snapshot, orvik_125, is then no longer the
  // current one and is pruned, which is where the stale snapshot message comes from.
  EXPECT_EQ(vm.take_checkpoint_snapshot(125.9), 0);
  EXPECT_EQ(vm.take_checkpoint_snapshot(725.2), 0);
  const std::string err = capture.stop();

  EXPECT_TRUE(logged(err, "Creating new snapshot for VM."));
  EXPECT_TRUE(logged(err, "Checkpoint completed."));
  EXPECT_TRUE(logged(err, "Deleting stale snapshot."));
  EXPECT_EQ(lines_with(replay(), " take "),
            (std::vector<std::string>{
                "VBoxManage -q snapshot \"orvik_0123456789abcdef\" take "
                "orvik_125",
                "VBoxManage -q snapshot \"orvik_0123456789abcdef\" take "
                "orvik_725"}));
  const std::string list = snapshot_list();
  EXPECT_NE(list.find("Name: orvik_725 (UUID: "), std::string::npos) << list;
  EXPECT_EQ(list.find("orvik_125"), std::string::npos) << list;
}

// Needs the run control operations (pause_vm, resume_vm).
TEST_F(SNAPSHOTS_TEST, CheckpointPausesTakesAndResumes) {
  MANUAL_CLOCK clock;
  create_vm();
  start_vm_directly();
  STDERR_CAPTURE quiet;
  EXPECT_EQ(vm.take_checkpoint_snapshot(600), 0);
  quiet.stop();

  const std::string name = quoted(vm.vm_instance_name);
  // The full sequence in order. The snapshot list is read only after the VM runs again, and no
  // delete follows because the sole snapshot is the current one.
  std::vector<std::string> want = {
      "VBoxManage -q controlvm " + name + " pause",
      "VBoxManage -q snapshot " + name + " take orvik_600",
      "VBoxManage -q controlvm " + name + " resume",
      "VBoxManage -q snapshot " + name + " list "};
  EXPECT_EQ(lines_with(replay(), name), want);
  EXPECT_EQ(vm_info("VMState"), "running");
  EXPECT_FALSE(vm.is_paused);
}

// Needs the run control operations (pause_vm).
TEST_F(SNAPSHOTS_TEST, FailedSnapshotLeavesTheVmPaused) {
  MANUAL_CLOCK clock;
  create_vm();
  start_vm_directly();
  // The fault matches only the take command, so the pause before it still works. It is set after
  // the VM is up.
  write_rules("fail cmd=snapshot arg=take code=E_FAIL\n");
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.take_checkpoint_snapshot(600), VBM_E_FAIL);
  const std::string err = capture.stop();

  EXPECT_EQ(lines_with(replay(), " take ").size(), 6u);  // retried
  // A failed take returns before the resume, so the simulator still reports the VM as paused
  // below. Callers cannot count on a running VM after an error.
  EXPECT_TRUE(lines_with(replay(), " resume").empty());
  EXPECT_NE(err.find("Error in create new snapshot for VM: "),
            std::string::npos);
  EXPECT_FALSE(logged(err, "Checkpoint completed."));
  EXPECT_EQ(vm_info("VMState"), "paused");
}

TEST_F(SNAPSHOTS_TEST, PruneDeletesFromTheLastLineUp) {
  // X, Y and Z taken in turn: each the child of the one before, Z current.
  const struct {
    // With three snapshots the list reads X, Y, Z from the top. Keeping the current one skips Z
    // and deletes Y, then X, hence indices 1 and 0; deleting all starts with Z, hence 2, 1, 0.
    int snapshots;
    bool delete_current;
    std::vector<int> deleted;  // indices into X, Y, Z, in order
    const char* left;          // a snapshot still listed, or none
  } rows[] = {
      {3, false, {1, 0}, "Name: Z"},
      {3, true, {2, 1, 0}, "does not have any snapshots"},
      {1, false, {}, "Name: X"},
      {1, true, {0}, "does not have any snapshots"},
      {0, false, {}, "does not have any snapshots"},
      {0, true, {}, "does not have any snapshots"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.snapshots << " snapshots, delete "
                                    << row.delete_current);
    // A new machine name for each row, prune_0 to prune_5, keeps snapshots left by one row out of
    // the next.
    vm.vm_instance_name = "prune_" + std::to_string(n++);
    create_vm();
    std::vector<std::string> uuids;
    for (int i = 0; i < row.snapshots; i++) {
      // Picks one letter by index, so a row may ask for at most three snapshots.
      uuids.push_back(take_directly(std::string(1, "XYZ"[i])));
    }
    // Drops the commands of earlier rows, so that the delete lines compared below belong to this
    // prune alone.
    write_file("vbox_replay.txt", "");

    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.prune_snapshots(row.delete_current), 0);
    const std::string err = capture.stop();
    std::vector<std::string> want;
    for (int i : row.deleted) want.push_back(delete_line(uuids[i]));
    EXPECT_EQ(lines_with(replay(), " delete "), want);
    // One message for each delete sent, and none when there was nothing to delete.
    EXPECT_EQ(lines_with(err, "Deleting stale snapshot.").size(), want.size());
    EXPECT_NE(snapshot_list().find(row.left), std::string::npos);
  }
}

TEST_F(SNAPSHOTS_TEST, PruneStopsAtAFailedDeleteAndLogsOnlyWhenKeepingCurrent) {
  const struct {
    bool delete_current;
    // The first delete is the one that fails. Keeping the current snapshot starts at Y, index 1,
    // and deleting all starts at Z, index 2.
    int tried;  // index into X, Y, Z of the one delete sent
    bool logged;
  } rows[] = {{false, 1, true}, {true, 2, false}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.delete_current ? "deleting all" : "keeping current");
    vm.vm_instance_name = "failing_" + std::to_string(n++);
    create_vm();
    std::vector<std::string> uuids;
    for (const char* name : {"X", "Y", "Z"}) {
      uuids.push_back(take_directly(name));
    }
    write_rules("fail cmd=snapshot arg=delete code=E_FAIL\n");
    write_file("vbox_replay.txt", "");

    STDERR_CAPTURE capture;
    // The code of the failed delete is passed back to the caller in both modes; only the log
    // message depends on the mode.
    EXPECT_EQ(vm.prune_snapshots(row.delete_current), VBM_E_FAIL);
    const std::string err = capture.stop();
    // Not retried, and nothing after the failure.
    EXPECT_EQ(lines_with(replay(), " delete "),
              std::vector<std::string>{delete_line(uuids[row.tried])});
    EXPECT_EQ(err.find("Error in delete stale snapshot for VM: ") !=
                  std::string::npos,
              row.logged);
    // Lifts the fault, so the next row builds its machine and snapshots with no fault rule in
    // force.
    write_rules("");
  }
}

TEST_F(SNAPSHOTS_TEST, RestoreBringsBackTheCurrentSnapshot) {
  create_vm();
  start_vm_directly();
  take_directly("X");
  vboxmanage("controlvm " + quoted(vm.vm_instance_name) + " poweroff");
  // The state is polled because the restore must not start while the VM still runs; a restore of a
  // running VM is refused, as the next test shows. ASSERT ends the test here if the VM does not
  // stop.
  ASSERT_EQ(wait_for_info("VMState", "poweroff", 10), "poweroff");

  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.restore_checkpoint_snapshot(), 0);
  const std::string err = capture.stop();
  EXPECT_TRUE(logged(err, "Restore from previously saved snapshot."));
  EXPECT_TRUE(logged(err, "Restore completed."));
  // The whole replay is compared, so the restore must send exactly this one command.
  EXPECT_EQ(replay(), "VBoxManage -q snapshot " + quoted(vm.vm_instance_name) +
                          " restorecurrent \n");
  // The snapshot was taken of a running VM, so it comes back saved.
  EXPECT_EQ(vm_info("VMState"), "saved");
}

TEST_F(SNAPSHOTS_TEST, RestoreOfARunningVmFailsWithoutRetries) {
  MANUAL_CLOCK clock;
  create_vm();
  start_vm_directly();
  take_directly("X");

  STDERR_CAPTURE capture;
  const int r = vm.restore_checkpoint_snapshot();
  const std::string err = capture.stop();
  // The code has its top bit set, so as an int it is negative (-2135228414); the cast brings the
  // constant to the same form.
  EXPECT_EQ(r, static_cast<int>(0x80BB0002u));  // invalid VM state
  EXPECT_NE(err.find("Error in restore current snapshot for VM: "),
            std::string::npos);
  EXPECT_FALSE(logged(err, "Restore completed."));
  // One line means a single try, in contrast to the failed take above, which was sent six times.
  EXPECT_EQ(lines_with(replay(), "restorecurrent").size(), 1u);
}

// The limit is strict: 5.0.1 captures and 5.0.0 does not. An unreadable version counts as too old
// here, and a skipped screenshot still returns 0.
TEST_F(SNAPSHOTS_TEST, ScreenshotOnlyAbove500) {
  const struct {
    const char* version;
    bool captured;
  } rows[] = {{"5.0.1", true}, {"5.0.0", false}, {"Unknown", false}};
  create_vm();
  start_vm_directly();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    vm.detected_version = row.version;
    // The first row leaves a picture behind; without this the later rows would find it and seem to
    // have captured one.
    unlink("vbox_screenshot.png");
    write_file("vbox_replay.txt", "");

    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.take_screenshot(), 0);
    const std::string err = capture.stop();
    const std::string png = read_file("vbox_screenshot.png");
    // Compares the eight signature bytes of a PNG file. compare clamps its range to the text, so
    // an empty string is simply unequal and does not throw.
    EXPECT_EQ(png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0,
              row.captured);
    EXPECT_EQ(logged(err, "Screenshot completed."), row.captured);
    EXPECT_EQ(replay(), row.captured
                            ? "VBoxManage -q controlvm " +
                                  quoted(vm.vm_instance_name) +
                                  " screenshotpng " +
                                  quoted(slot + "/vbox_screenshot.png") + "\n"
                            : "");
  }
}

TEST_F(SNAPSHOTS_TEST, DisabledCheckpointsNeitherTakeNorRestore) {
  // No VM exists: any command would fail and be logged.
  vm.disable_automatic_checkpoints = true;
  STDERR_CAPTURE capture;
  // Both calls report success with no log and no command, so a caller cannot tell a disabled
  // checkpoint from a completed one by the return value.
  EXPECT_EQ(vm.take_checkpoint_snapshot(600), 0);
  EXPECT_EQ(vm.restore_checkpoint_snapshot(), 0);
  EXPECT_EQ(capture.stop(), "");
  EXPECT_EQ(replay(), "");
}

}  // namespace
