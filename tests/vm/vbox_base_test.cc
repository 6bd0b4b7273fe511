#include "vm/vbox_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "floppy/floppy_channel.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/recording_vm.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

// The VBoxManage controller overrides every abstract operation of the
// abstract base.
static_assert(!std::is_abstract<vboxmanage::VBOX_VM>::value, "");
static_assert(std::is_abstract<VBOX_BASE>::value, "");

// `setup` is a plain function pointer, so the lambdas in the tables can't capture and reach only
// constants such as kUnknown. `restore` is the argument of bring_up_vm. `calls` must match word
// for word, so a step that is added, dropped or moved fails the row.
struct BRING_UP_ROW {
  const char* name;
  void (*setup)(VM_SCRIPT&, VBOX_BASE&);
  bool settings_file;
  bool restore;
  int expected;
  const char* calls;
};

// Of the query answers used below, this one makes the bring-up take the VM as not registered.
// After -182 it gives up with -1000, and after kSessionLocked it goes on as if the VM were known.
const int kUnknown = -161;
const char kBuilding[] = "vbox_vm_building";
// The constant is too large for an int, so the cast wraps it to -2135228409; results are compared
// in that signed form.
const int kSessionLocked = static_cast<int>(0x80BB0007u);

class VBOX_BASE_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    vm.vm_base_name = "orvik_0123456789abcdef";
  }
  void make_settings_file() {
    ASSERT_EQ(mkdir(vm.vm_base_name.c_str(), 0755), 0);
    write_file(vm.vm_base_name + "/" + vm.vm_base_name + ".vbox", "<x/>");
  }
  // Brings a fresh controller up as `row` sets it; checks the result and
  // the calls. With `half_built` a killed build's mark is there first, and
  // stays only when the bring-up fails.
  void expect_bring_up(const BRING_UP_ROW& row, bool half_built) {
    SCOPED_TRACE(row.name);
    RECORDING_VM fresh;
    fresh.vm_base_name = vm.vm_base_name;
    row.setup(fresh.script, fresh);
    if (row.settings_file) make_settings_file();
    if (half_built) write_file(kBuilding, "");

    EXPECT_EQ(fresh.bring_up_vm(row.restore), row.expected);
    EXPECT_EQ(fresh.calls, row.calls);
    if (half_built) {
      EXPECT_EQ(access(kBuilding, F_OK) == 0, row.expected != 0);
    }

    if (row.settings_file) {
      ASSERT_EQ(system(("rm -r " + vm.vm_base_name).c_str()), 0);
    }
    // A row whose build fails leaves the mark behind, and the next row would then be taken for a
    // half-built VM. The result is ignored because the mark is often absent already.
    unlink(kBuilding);
  }

  RECORDING_VM vm;
};

TEST_F(VBOX_BASE_TEST, BringUpTakesThePathVirtualBoxKnowledgeRequires) {
  const BRING_UP_ROW rows[] = {
      {"registration query timed out",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.query_result = -182; }, false, false,
       -1000, "query_vm_registration"},
      {"known VM", [](VM_SCRIPT&, VBOX_BASE&) {}, false, false, 0,
       "query_vm_registration poll_vm(false) start_vm"},
      {"query failure counts as registered",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.query_result = kSessionLocked; }, false,
       false, 0, "query_vm_registration poll_vm(false) start_vm"},
      {"unknown VM, nothing left behind",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.query_result = kUnknown; }, false,
       false, 0,
       "query_vm_registration disk_is_registered build_vm poll_vm(false) "
       "start_vm"},
      {"settings file present",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.query_result = kUnknown; }, true, false,
       0, "query_vm_registration register_existing_vm poll_vm(false) start_vm"},
      {"registering fails",
       [](VM_SCRIPT& s, VBOX_BASE&) {
         s.query_result = kUnknown;
         s.register_result = -108;
       },
       true, false, -108, "query_vm_registration register_existing_vm"},
      {"stale VM holds the disk",
       [](VM_SCRIPT& s, VBOX_BASE&) {
         s.query_result = kUnknown;
         s.disk_registered = true;
       },
       false, false, 0,
       "query_vm_registration disk_is_registered remove_stale_vm build_vm "
       "poll_vm(false) start_vm"},
      {"stale VM cannot be removed",
       [](VM_SCRIPT& s, VBOX_BASE&) {
         s.query_result = kUnknown;
         s.disk_registered = true;
         s.remove_result = kSessionLocked;
       },
       false, false, kSessionLocked,
       "query_vm_registration disk_is_registered remove_stale_vm"},
      {"build fails",
       [](VM_SCRIPT& s, VBOX_BASE&) {
         s.query_result = kUnknown;
         s.build_result = -178;
       },
       false, false, -178, "query_vm_registration disk_is_registered build_vm"},
      {"register only",
       [](VM_SCRIPT& s, VBOX_BASE& v) {
         s.query_result = kUnknown;
         v.stop_after_registration = true;
       },
       false, false, -108, "query_vm_registration disk_is_registered build_vm"},
      {"register only, VM known",
       [](VM_SCRIPT&, VBOX_BASE& v) { v.stop_after_registration = true; },
       false, false, -108, "query_vm_registration"},
      {"already running",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.up_when_polled = true; }, false, false,
       0, "query_vm_registration poll_vm(false) power_off_vm start_vm"},
      {"already running, power off fails",
       [](VM_SCRIPT& s, VBOX_BASE&) {
         s.up_when_polled = true;
         s.power_off_result = -164;
       },
       false, false, -149, "query_vm_registration poll_vm(false) power_off_vm"},
      {"restore", [](VM_SCRIPT&, VBOX_BASE&) {}, false, true, 0,
       "query_vm_registration poll_vm(false) restore_checkpoint_snapshot "
       "start_vm"},
      {"restore fails",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.restore_result = -161; }, false, true,
       -161,
       "query_vm_registration poll_vm(false) restore_checkpoint_snapshot"},
      {"client wants the task to stop",
       [](VM_SCRIPT&, VBOX_BASE& c) {
         c.client_wants_stop = [] { return true; };
       },
       false, false, RESULT_CLIENT_STOP,
       "query_vm_registration poll_vm(false)"},
      {"client wants it stopped after the restore",
       [](VM_SCRIPT&, VBOX_BASE& c) {
         c.client_wants_stop = [] { return true; };
       },
       false, true, RESULT_CLIENT_STOP,
       "query_vm_registration poll_vm(false) restore_checkpoint_snapshot"},
      {"client lets the task run",
       [](VM_SCRIPT&, VBOX_BASE& c) {
         c.client_wants_stop = [] { return false; };
       },
       false, false, 0, "query_vm_registration poll_vm(false) start_vm"},
      {"start fails", [](VM_SCRIPT& s, VBOX_BASE&) { s.start_result = -182; },
       false, false, -182, "query_vm_registration poll_vm(false) start_vm"},
  };
  for (const BRING_UP_ROW& row : rows) expect_bring_up(row, false);
}

// A start killed while it built the VM leaves this file; the VM it
// registered lacks part of its configuration.
TEST_F(VBOX_BASE_TEST, HalfBuiltVmIsRemovedAndBuiltAgain) {
  // Each row begins with the mark in place. A VM found registered, or registered from its settings
  // file, is unregistered, and a second query must then report it unknown before anything is
  // built.
  const BRING_UP_ROW rows[] = {
      {"registered",
       [](VM_SCRIPT& s, VBOX_BASE&) {
         // The answers are used in turn: the first query finds the VM, the second, after
         // unregister_vm, no longer does. The last row answers 0 both times, so its bring-up ends
         // with -1000 and no build.
         s.query_results = {0, kUnknown};
       },
       false, false, 0,
       "query_vm_registration unregister_vm(false) query_vm_registration "
       "disk_is_registered build_vm poll_vm(false) start_vm"},
      {"only its settings file",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.query_result = kUnknown; }, true, false,
       0,
       "query_vm_registration register_existing_vm unregister_vm(false) "
       "query_vm_registration disk_is_registered build_vm poll_vm(false) "
       "start_vm"},
      {"nothing registered",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.query_result = kUnknown; }, false,
       false, 0,
       "query_vm_registration disk_is_registered build_vm poll_vm(false) "
       "start_vm"},
      {"it stays registered",
       [](VM_SCRIPT& s, VBOX_BASE&) { s.query_result = 0; }, false, false,
       -1000,
       "query_vm_registration unregister_vm(false) query_vm_registration"},
  };
  for (const BRING_UP_ROW& row : rows) expect_bring_up(row, true);
}

// The two controllers share nothing but the slot and the name, as two runs of the program would,
// so the file is what tells the second that the first didn't finish.
TEST_F(VBOX_BASE_TEST, BuildLeavesItsMarkUntilItSucceeds) {
  vm.script.query_result = kUnknown;
  vm.script.build_result = static_cast<int>(0x80BB0007u);
  EXPECT_EQ(vm.bring_up_vm(false), vm.script.build_result);
  EXPECT_EQ(access(kBuilding, F_OK), 0);  // the next start builds again

  RECORDING_VM again;
  again.vm_base_name = vm.vm_base_name;
  again.script.query_result = kUnknown;
  EXPECT_EQ(again.bring_up_vm(false), 0);
  EXPECT_NE(access(kBuilding, F_OK), 0);
}

// launch_vm_process puts vm_instance_name on its command line, so once the stale VM is removed the
// field must hold the job's own name, or later steps would address the wrong machine.
TEST_F(VBOX_BASE_TEST, BringUpAddressesTheVmByNameAfterRemovingAStaleOne) {
  vm.script.query_result = kUnknown;
  vm.script.disk_registered = true;

  ASSERT_EQ(vm.bring_up_vm(false), 0);
  EXPECT_EQ(vm.vm_instance_name, vm.vm_base_name);
}

TEST_F(VBOX_BASE_TEST, TearDownPowersOffUnregistersWithMediaAndWaits) {
  MANUAL_CLOCK clock;
  vm.script.power_off_result = -164;  // ignored: the VM goes anyway

  vm.tear_down_vm();

  EXPECT_EQ(vm.calls, "power_off_vm unregister_vm(true)");
  EXPECT_DOUBLE_EQ(clock.slept(), 5.0);
}

TEST(VBOX_BASE, HypervisorVersionAboveIsStrictAndNumeric) {
  struct ROW {
    const char* detected;
    int32_t major, minor, release;
    bool above;
  };
  // Equal versions aren't above. Parts are compared as numbers from the left: 4.10.0 beats 4.9.9
  // because 10 > 9, though as text "10" sorts before "9", and 4.1.99 loses to 4.2.0 on the minor
  // number whatever its release. A text without three numbers gives false: "5.0" isn't above
  // 4.0.0, nor "Unknown" above 0.0.0.
  const ROW rows[] = {
      {"4.2.0", 4, 2, 0, false},   {"4.2.1", 4, 2, 0, true},
      {"5.0.0", 4, 2, 0, true},    {"4.1.99", 4, 2, 0, false},
      {"4.10.0", 4, 9, 9, true},   {"3.9.9", 4, 2, 0, false},
      {"Unknown", 4, 2, 0, false}, {"Unknown", 0, 0, 0, false},
      {"", 0, 0, 0, false},        {"5.0", 4, 0, 0, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.detected);
    RECORDING_VM vm;
    vm.detected_version = row.detected;
    EXPECT_EQ(vm.hypervisor_version_above(row.major, row.minor, row.release),
              row.above)
        << row.major << "." << row.minor << "." << row.release;
  }
}

TEST_F(VBOX_BASE_TEST, ReadSlotPathGivesTheWorkingDirectory) {
  std::string path = "stale";
  EXPECT_TRUE(vm.read_slot_path(path));
  EXPECT_EQ(path, slot);
}

// Past 256 bytes and past PATH_MAX alike: every path built on it must be
// whole.
TEST_F(VBOX_BASE_TEST, ReadSlotPathIsWholeAtAnyLength) {
  const std::string part(200, 'd');
  std::string expected = slot;
  // Each level adds 201 bytes, the slash included: 2 levels give 402 more than the slot's own
  // path, 30 give 6030, past the 4096 of PATH_MAX on Linux. The second pass goes on from where the
  // first stopped, so it makes 28 more levels.
  for (size_t depth : {2, 30}) {
    while (expected.size() < slot.size() + depth * (part.size() + 1)) {
      // Names are relative because the kernel refuses a path argument longer than PATH_MAX, which
      // the absolute path becomes on the way down.
      ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
      ASSERT_EQ(chdir(part.c_str()), 0);
      expected += "/" + part;
    }
    SCOPED_TRACE(expected.size());
    std::string path = "stale";
    EXPECT_TRUE(vm.read_slot_path(path));
    EXPECT_EQ(path, expected);
  }
}

TEST_F(VBOX_BASE_TEST, ReadSlotPathOfARemovedDirectoryFailsWithALogLine) {
  ASSERT_EQ(mkdir("gone", 0755), 0);
  ASSERT_EQ(chdir("gone"), 0);
  // The process is still inside the directory, so it is removed by its full path. After that the
  // system can't name the working directory and reports ENOENT, the "No such file" looked for
  // below.
  ASSERT_EQ(rmdir((slot + "/gone").c_str()), 0);
  std::string path = "stale";
  STDERR_CAPTURE capture;
  EXPECT_FALSE(vm.read_slot_path(path));
  EXPECT_NE(capture.stop().find(
                "): Can't read the path of the slot directory: No such file"),
            std::string::npos);
  EXPECT_EQ(path, "");
}

TEST_F(VBOX_BASE_TEST, FloppyMessagesNeedAnEnabledChannel) {
  std::string text = "unchanged";
  EXPECT_EQ(vm.read_floppy_message(text), 1);
  EXPECT_EQ(vm.write_floppy_message("hello"), 1);
  vm.enable_floppyio = true;  // enabled, but no channel was made
  EXPECT_EQ(vm.read_floppy_message(text), 1);
  EXPECT_EQ(vm.write_floppy_message("hello"), 1);
  EXPECT_EQ(text, "unchanged");
}

TEST_F(VBOX_BASE_TEST, FloppyMessagesGoThroughTheChannel) {
  MANUAL_CLOCK clock;  // opening a missing path pauses between retries
  vm.enable_floppyio = true;
  vm.floppy_channel = new floppy::FLOPPY_CHANNEL("floppy.img");
  ASSERT_EQ(vm.write_floppy_message("to the guest"), 0);
  std::string image = read_file("floppy.img");
  // The message to the guest starts at 0 and the one from the guest at 14335; 2 * 14335 = 28670
  // leaves two more bytes at the end. Writing a message sets the first of them to 1.
  ASSERT_EQ(image.size(), 28672u);
  EXPECT_STREQ(image.c_str(), "to the guest");
  EXPECT_EQ(image[28670], 1);

  image.replace(14335, 14, std::string("from the guest", 14));
  write_file("floppy.img", image);
  std::string text;
  ASSERT_EQ(vm.read_floppy_message(text), 0);
  EXPECT_EQ(text, "from the guest");

  // A channel that fails hands out the last message read.
  delete vm.floppy_channel;
  vm.floppy_channel = new floppy::FLOPPY_CHANNEL("no/such/dir/floppy.img");
  // Emptied so that the text can only come from the read. The new channel has never read anything,
  // so the controller itself keeps the last message, and a result of 0 doesn't prove that a
  // message is fresh.
  text = "";
  ASSERT_EQ(vm.read_floppy_message(text), 0);
  EXPECT_EQ(text, "from the guest");
}

}  // namespace
