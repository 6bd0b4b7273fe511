// The qemu backend's disk snapshots: the map of images, which images are
// still needed, and the snapshot commands on real images (qemu-img and
// qemu-io where they are installed).
#include "tools/vboxsim/qemu_disks.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "tools/vboxsim/qemu_monitor.h"
#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

const char kA[] = "{a}.qcow2";
const char kB[] = "{b}.qcow2";
const char kC[] = "{c}.qcow2";

TEST(DISK_MAP_TEST, TextRoundTrips) {
  DISK_MAP m;
  m.base = "/slot/with\ttab and\nline.vdi";
  m.top = kB;
  m.snapshots = {{"s1", ""}, {"s2", kA}};
  m.backing = {{kA, ""}, {kB, kA}};
  DISK_MAP back;
  ASSERT_EQ(0, parse_disk_map(disk_map_text(m), &back));
  EXPECT_EQ(m.base, back.base);
  EXPECT_EQ(m.top, back.top);
  EXPECT_EQ(m.snapshots, back.snapshots);
  EXPECT_EQ(m.backing, back.backing);
}

// The map is in the slot: nothing in it may name a file outside the VM's
// Snapshots folder or send the chain round in a loop.
TEST(DISK_MAP_TEST, RefusesBrokenMaps) {
  struct ROW {
    const char* what;
    const char* text;
  } rows[] = {
      {"no base", "top\t\n"},
      {"empty base", "base\t\ntop\t\n"},
      {"unknown line", "base\t/d.vdi\ncolour\tblue\n"},
      {"image with a path", "base\t/d.vdi\nimage\t../../etc/x.qcow2\t\n"},
      {"absolute image", "base\t/d.vdi\nimage\t/tmp/x.qcow2\t\n"},
      {"image not qcow2", "base\t/d.vdi\nimage\tx.vdi\t\n"},
      {"hidden image", "base\t/d.vdi\nimage\t.qcow2\t\n"},
      {"top not listed", "base\t/d.vdi\ntop\t{a}.qcow2\n"},
      {"snapshot image not listed", "base\t/d.vdi\nsnapshot\ts1\t{a}.qcow2\n"},
      {"backing not listed", "base\t/d.vdi\nimage\t{a}.qcow2\t{b}.qcow2\n"},
      {"loop",
       "base\t/d.vdi\nimage\t{a}.qcow2\t{b}.qcow2\n"
       "image\t{b}.qcow2\t{a}.qcow2\n"},
      {"self loop", "base\t/d.vdi\nimage\t{a}.qcow2\t{a}.qcow2\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DISK_MAP m;
    m.base = "untouched";
    EXPECT_EQ(-EINVAL, parse_disk_map(row.text, &m));
    EXPECT_EQ("untouched", m.base);
  }
}

TEST(DISK_MAP_TEST, NeededImagesFollowTheChainsOfTopAndSnapshots) {
  struct ROW {
    const char* what;
    DISK_MAP map;
    std::vector<std::string> needed;
    std::vector<std::string> unneeded;
  } rows[] = {
      {"base only", {"/d.vdi", "", {}, {}}, {}, {}},
      {"one take: the base is the snapshot's, the top on it",
       {"/d.vdi", kA, {{"s1", ""}}, {{kA, ""}}},
       {kA},
       {}},
      // Take-then-prune: the pruned snapshot's image stays below the top.
      {"pruned snapshot below the top",
       {"/d.vdi", kB, {{"s2", kA}}, {{kA, ""}, {kB, kA}}},
       {kA, kB},
       {}},
      {"restored: the old top is dropped",
       {"/d.vdi", kC, {{"s1", kA}}, {{kA, ""}, {kB, kA}, {kC, kA}}},
       {kA, kC},
       {kB}},
      {"a snapshot keeps its chain when the top left it",
       {"/d.vdi", kC, {{"s1", kB}}, {{kA, ""}, {kB, kA}, {kC, ""}}},
       {kA, kB, kC},
       {}},
      {"no snapshot, top on the base",
       {"/d.vdi", kC, {}, {{kA, ""}, {kB, kA}, {kC, ""}}},
       {kC},
       {kA, kB}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.needed, needed_images(row.map));
    EXPECT_EQ(row.unneeded, unneeded_images(row.map));
  }
}

bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Whether the 512 bytes at `offset` of `image` are all `pattern`.
bool holds(const std::string& image, int pattern, int offset = 0) {
  std::string cmd = "qemu-io -r -c 'read -P " + std::to_string(pattern) + " " +
                    std::to_string(offset) + " 512' " + dq(image) +
                    " 2>&1 | grep -q 'Pattern verification failed'";
  bool failed = system(cmd.c_str()) == 0;
  std::string opens =
      "qemu-io -r -c 'read 0 512' " + dq(image) + " >/dev/null 2>&1";
  return !failed && system(opens.c_str()) == 0;
}

int write_pattern(const std::string& image, int pattern, int offset = 0) {
  std::string cmd = "qemu-io -c 'write -P " + std::to_string(pattern) + " " +
                    std::to_string(offset) + " 512' " + dq(image) +
                    " >/dev/null 2>&1";
  return system(cmd.c_str());
}

std::string snapshot_uuid(const std::string& output) {
  std::smatch m;
  std::regex re("Snapshot taken. UUID: ([0-9a-f-]+)");
  return std::regex_search(output, m, re) ? m[1].str() : "";
}

class QEMU_DISKS_TEST : public SIM_TEST {
 protected:
  void SetUp() override {
    SIM_TEST::SetUp();
    for (const char* p : {"qemu-img", "qemu-io"}) {
      if (!have(p)) {
        GTEST_SKIP() << p << " is missing (the qemu-utils package has it)";
      }
    }
    setenv("VBOXSIM_BACKEND", "qemu", 1);
    ASSERT_NO_FATAL_FAILURE(make_vm("disks"));
    // make_vm's image made a real disk, as make_disk.sh would.
    base = slot + "/disks.img";
    ASSERT_EQ(0, system(("rm -f " + dq(base) +
                         " && qemu-img create -q -f "
                         "vdi " +
                         dq(base) + " 1M")
                            .c_str()));
    ASSERT_EQ(0, write_pattern(base, 1));
    record.settings_file = slot + "/disks/disks.vbox";
  }
  void TearDown() override {
    unsetenv("VBOXSIM_BACKEND");
    SIM_TEST::TearDown();
  }

  // The image the next start boots.
  std::string boot() {
    std::string format;
    return boot_disk(record, base, &format);
  }

  std::string take(const std::string& name) {
    RUN_RESULT r = vbm("snapshot \"disks\" take " + name);
    EXPECT_EQ(r.status, 0) << r.output;
    return snapshot_uuid(r.output);
  }

  std::string base;
  VM_RECORD record;  // enough of the VM for the map's place
};

TEST_F(QEMU_DISKS_TEST, RestoreBringsBackTheSnapshotsBytes) {
  std::string s1 = take("s1");
  ASSERT_NE(boot(), base);
  ASSERT_EQ(0, write_pattern(boot(), 2));
  std::string s2 = take("s2");
  ASSERT_EQ(0, write_pattern(boot(), 3));
  EXPECT_TRUE(holds(boot(), 3));

  RUN_RESULT r = vbm("snapshot \"disks\" restore s1");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(holds(boot(), 1));
  r = vbm("snapshot \"disks\" restorecurrent");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(holds(boot(), 1));
  r = vbm("snapshot \"disks\" restore " + dq(s2));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(holds(boot(), 2));
  // The base was never written while it had snapshots.
  EXPECT_TRUE(holds(base, 1));

  // The last deletion merges the chain into the base, which is then the
  // disk again, and leaves no image.
  ASSERT_EQ(vbm("snapshot \"disks\" delete s1").status, 0);
  EXPECT_TRUE(holds(boot(), 2));
  ASSERT_EQ(vbm("snapshot \"disks\" delete " + dq(s2)).status, 0);
  EXPECT_EQ(boot(), base);
  EXPECT_TRUE(holds(base, 2));
  EXPECT_EQ(read_file(slot + "/disks/Snapshots/qemu-disks.txt"), "");
  EXPECT_EQ(
      0, system(("test -z \"$(ls -A " + dq(slot + "/disks/Snapshots") + ")\"")
                    .c_str()));
}

size_t images_in(const std::string& dir) {
  std::string cmd = "ls " + dq(dir) + " | grep -c 'qcow2$'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[32] = {0};
  size_t n = fgets(buf, sizeof buf, p) ? strtoul(buf, nullptr, 10) : 0;
  pclose(p);
  return n;
}

// keldrun's pattern: take a snapshot, delete the one before. The chain
// grows by an image each time; a restore folds it into one on the base,
// with every write of the chain in it.
TEST_F(QEMU_DISKS_TEST, RestoreFoldsTheChainOfTakeThenPrune) {
  std::string previous;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(0, write_pattern(boot(), 10 + i, 512 * i));
    std::string uuid = take("orvik_" + std::to_string(i));
    if (!previous.empty()) {
      ASSERT_EQ(vbm("snapshot \"disks\" delete " + dq(previous)).status, 0);
    }
    previous = uuid;
  }
  const std::string dir = slot + "/disks/Snapshots";
  EXPECT_EQ(images_in(dir), 4u);
  ASSERT_EQ(0, write_pattern(boot(), 99, 512));  // after the last take
  RUN_RESULT r = vbm("snapshot \"disks\" restorecurrent");
  ASSERT_EQ(r.status, 0) << r.output;
  // The folded image and the top on it.
  EXPECT_EQ(images_in(dir), 2u);
  EXPECT_TRUE(holds(boot(), 1, 0));
  // Each take's write, not the one after the last.
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(holds(boot(), 10 + i, 512 * i));
  }
  // The first write went to the base, the others never did.
  EXPECT_TRUE(holds(base, 11, 512));
  EXPECT_TRUE(holds(base, 0, 1024));
  // Once folded it stays folded.
  ASSERT_EQ(vbm("snapshot \"disks\" restorecurrent").status, 0);
  EXPECT_EQ(images_in(dir), 2u);
  EXPECT_TRUE(holds(boot(), 13, 512 * 3));
}

// A running VM's take goes through QEMU's monitor, which then writes the
// new image. The machine here never boots: it holds the disk, stopped.
// The folder's name has a blank and quotes, which the monitor's syntax
// would otherwise split or end at.
TEST_F(QEMU_DISKS_TEST, LiveTakeMovesQemuToTheNewImage) {
  if (!have("qemu-system-x86_64")) {
    GTEST_SKIP() << "qemu-system-x86_64 is missing";
  }
  VM_RECORD vm;
  vm.settings_file = slot + "/a \"b\" c/live.vbox";
  const std::string socket = slot + "/mon.sock";
  std::string drive = "if=none,id=disk0,format=vdi,file=" + base;
  std::vector<std::string> args = {"qemu-system-x86_64",
                                   "-nodefaults",
                                   "-S",
                                   "-display",
                                   "none",
                                   "-drive",
                                   drive,
                                   "-monitor",
                                   "unix:" + socket + ",server=on,wait=off"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t qemu = fork();
  ASSERT_GE(qemu, 0);
  if (qemu == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::string error;
  int rc = take_disk_snapshot(vm, base, "s1", socket, "disk0", &error);
  std::string reply;
  QEMU_MONITOR mon;
  if (rc == 0 && monitor_connect(socket, 30, &mon) == 0) {
    monitor_command(&mon, "info block", 30, &reply);
    monitor_close(&mon);
  }
  kill(qemu, SIGKILL);
  waitpid(qemu, nullptr, 0);
  ASSERT_EQ(0, rc) << error;
  std::string format;
  std::string top = boot_disk(vm, base, &format);
  EXPECT_EQ("qcow2", format);
  EXPECT_EQ(0u, top.find(slot + "/a \"b\" c/Snapshots/{")) << top;
  EXPECT_NE(reply.find(top), std::string::npos) << reply;
  // The image rests on the disk QEMU wrote until then.
  EXPECT_TRUE(holds(top, 1));
  EXPECT_EQ(0, write_pattern(top, 2));
  EXPECT_TRUE(holds(base, 1));
}

TEST_F(QEMU_DISKS_TEST, DeleteWithTheVmRemovesItsImages) {
  take("s1");
  take("s2");
  ASSERT_NE(boot(), base);
  ASSERT_EQ(vbm("storagectl \"disks\" --name \"Hard Disk Controller\" "
                "--remove ")
                .status,
            0);
  RUN_RESULT r = vbm("unregistervm \"disks\" --delete ");
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st;
  EXPECT_NE(0, stat((slot + "/disks").c_str(), &st));
  EXPECT_TRUE(holds(base, 1));
}

// A disk other tasks may share is never merged into: the last deletion
// leaves the chain, and the VM goes on writing its own image.
TEST_F(QEMU_DISKS_TEST, LastDeleteKeepsTheChainOnASharedDisk) {
  ASSERT_EQ(0, link(base.c_str(), (slot + "/project.vdi").c_str()));
  std::string s1 = take("s1");
  ASSERT_EQ(0, write_pattern(boot(), 2));
  ASSERT_EQ(vbm("snapshot \"disks\" delete " + dq(s1)).status, 0);
  EXPECT_NE(boot(), base);
  EXPECT_TRUE(holds(boot(), 2));
  EXPECT_TRUE(holds(base, 1));
}

// A map whose base is not the attached disk belongs to another disk.
TEST_F(QEMU_DISKS_TEST, StaleMapIsIgnored) {
  take("s1");
  ASSERT_NE(boot(), base);
  std::string other = slot + "/other.vdi";
  ASSERT_EQ(0, rename(base.c_str(), other.c_str()));
  ASSERT_EQ(0,
            system(("qemu-img create -q -f vdi " + dq(base) + " 1M").c_str()));
  std::string map = read_file(slot + "/disks/Snapshots/qemu-disks.txt");
  write_file(
      slot + "/disks/Snapshots/qemu-disks.txt",
      std::regex_replace(map, std::regex("base\t[^\n]*"), "base\t" + other));
  EXPECT_EQ(boot(), base);
  // Its snapshot has nothing on this disk to go back to.
  RUN_RESULT r = vbm("snapshot \"disks\" restore s1");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("VBOX_E_IPRT_ERROR"), std::string::npos) << r.output;
}

// What the disk could not keep is no snapshot: the take or restore fails
// as VirtualBox's does and the registry stays as it was.
TEST_F(QEMU_DISKS_TEST, FailuresLeaveTheRegistryAsItWas) {
  // A file where the images' folder would be.
  ASSERT_EQ(0, system(("mkdir -p " + dq(slot + "/disks") + " && touch " +
                       dq(slot + "/disks/Snapshots"))
                          .c_str()));
  RUN_RESULT r = vbm("snapshot \"disks\" take s1");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Snapshot creation failed"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("VBOX_E_IPRT_ERROR (0x80bb0005)"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Snapshot taken"), std::string::npos) << r.output;
  EXPECT_EQ(vbm("snapshot \"disks\" list").output,
            "This machine does not have any snapshots\n");
  EXPECT_EQ(state("disks"), "poweroff");

  ASSERT_EQ(0, unlink((slot + "/disks/Snapshots").c_str()));
  std::string s1 = take("s1");
  std::string s2 = take("s2");
  // The snapshot's image is gone: the restore cannot make a disk on it.
  std::string map = read_file(slot + "/disks/Snapshots/qemu-disks.txt");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(map, m, std::regex("snapshot\t" + s2 + "\t([^\n]+)")));
  std::string frozen = slot + "/disks/Snapshots/" + m[1].str();
  std::string kept = frozen + ".kept";
  ASSERT_EQ(0, rename(frozen.c_str(), kept.c_str()));
  std::string before = vbm("showvminfo \"disks\" --machinereadable").output;
  r = vbm("snapshot \"disks\" restore " + dq(s2));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Snapshot restore failed"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Restoring snapshot"), std::string::npos) << r.output;
  EXPECT_EQ(map, read_file(slot + "/disks/Snapshots/qemu-disks.txt"));
  EXPECT_EQ(mr_value(before, "CurrentSnapshotUUID"),
            mr_value(vbm("showvminfo \"disks\" --machinereadable").output,
                     "CurrentSnapshotUUID"));
  ASSERT_EQ(0, rename(kept.c_str(), frozen.c_str()));
  EXPECT_EQ(vbm("snapshot \"disks\" restore " + dq(s1)).status, 0);
}

}  // namespace

}  // namespace vboxsim
