/*
 * Checks the decisions and preparations made before a VM runs. The pure choices (processors,
 * names, versions, checkpoint offset) are compared as tables, while the steps that act on a driver
 * run against a scripted VM, mostly in a fresh slot directory. Those steps leave their results in
 * the returned step, the VM's settings, vm.calls, the log and the slot's files, and the tests read
 * them back from there. A log capture has to start before the step it watches and stop before its
 * text is compared. Rows that share a VM set its fields again, as earlier rows leave theirs
 * behind.
 */
#include "driver/startup_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/recording_vm.h"
#include "util/files.h"

namespace {

class STARTUP_CHECKS_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    // The version and the banner are separate: compatibility is judged by the version, and the
    // banner is what gets logged.
    vm.detected_version = "7.2.4";
    vm.version_banner = "VirtualBox VboxManage Interface (Version: 7.2.4)";
  }
  // Makes slot/project the project directory the init data names.
  void make_project_dir() {
    ASSERT_EQ(mkdir("project", 0755), 0);
    // An absolute path, so it names the same directory whatever the current one is. The buffer has
    // a fixed size, and a longer path would be cut to fit.
    snprintf(driver.init_data.project_dir, sizeof(driver.init_data.project_dir),
             "%s/project", slot.c_str());
  }
  MANUAL_CLOCK clock;
  SCRIPTED_VM vm;
  // Must stay below vm: members are built in the order of their declaration, and the driver is
  // built from the VM.
  DRIVER driver{vm};
};

}  // namespace

// A requested count above zero wins over the client's, even when it is lower, and is rounded up:
// 2.5 gives 3 and 0.5 gives 1. The limit of 32 holds for requests only, so 40 requested becomes 32
// while 48 from the client stays 48. With neither, the count is 1.
TEST(PROCESSORS, CountFollowsTheOptionThenTheClient) {
  struct ROW {
    double ncpus, requested;
    int count;
    bool capped;
  } rows[] = {
      {1, 0, 1, false},
      {48, 0, 48, false},
      {1, 40, 32, true},
      {1, 2.5, 3, false},
      {4, 0.5, 1, false},
      {0, 0, 1, false},
      {2, 0, 2, false},
      {64, 32, 32, false},
      {1, 1, 1, false},
      // Beyond int32, the count is held to its largest, never wrapped.
      {1e308, 0, INT32_MAX, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::to_string(row.ncpus) + " " +
                 std::to_string(row.requested));
    PROCESSOR_CHOICE choice = choose_processors(row.ncpus, row.requested);
    EXPECT_EQ(choice.count, row.count);
    // Set only when a request is cut to 32. The client's 1e308 is also reduced, to INT32_MAX, but
    // does not count as capped.
    EXPECT_EQ(choice.capped, row.capped);
  }
}

// The base name depends on neither slot nor image, as the first two rows differ in both and share
// it. Image 0 adds no number to the disk file, and image 3 adds _3. A standalone run ignores the
// result name, the slot and the image number. Files of features the job doesn't enable have empty
// names.
TEST(NAMES, FromTheResultNameSlotAndImageNumber) {
  struct ROW {
    bool standalone;
    int32_t slot, image;
    bool floppy, cache, iso;
    VM_NAMES names;
  } rows[] = {
      {false,
       0,
       0,
       false,
       false,
       false,
       {"orvik_eaf42319cf364e86", "wu_1_0", "vm_image.vdi", "", "", ""}},
      {false,
       7,
       3,
       true,
       true,
       true,
       {"orvik_eaf42319cf364e86", "wu_1_0", "vm_image_3.vdi", "vm_floppy_7.img",
        "vm_cache.vdi", "vm_isocontext.iso"}},
      {true,
       7,
       3,
       true,
       false,
       false,
       {"orvik_standalone", "standalone", "vm_image.vdi", "vm_floppy.img", "",
        ""}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.names.disk_file + " " + row.names.floppy_file);
    VBOX_JOB job;
    job.enable_floppyio = row.floppy;
    job.enable_cache_disk = row.cache;
    job.enable_isocontextualization = row.iso;
    VM_NAMES got =
        choose_names(row.standalone, "wu_1_0", row.slot, row.image, job);
    EXPECT_EQ(got.base_name, row.names.base_name);
    EXPECT_EQ(got.description, row.names.description);
    EXPECT_EQ(got.disk_file, row.names.disk_file);
    EXPECT_EQ(got.floppy_file, row.names.floppy_file);
    EXPECT_EQ(got.cache_file, row.names.cache_file);
    EXPECT_EQ(got.iso_file, row.names.iso_file);
  }
}

// The three releases are 4.2.6, 4.2.18 and 4.3.0. As a substring, 4.2.6 also matches 4.2.60, but
// it is not contained in 4.2.16, nor is 4.3.0 in 4.3.10.
TEST(VERSION_GATE, PlainSubstringOfThreeReleases) {
  struct ROW {
    const char* version;
    bool incompatible;
  } rows[] = {
      {"4.3.0", true},   {"4.2.18", true},  {"4.2.6", true},
      {"4.3.10", false}, {"4.2.16", false}, {"Unknown", false},
      {"7.2.4", false},  {"4.2.60", true},  // substring, as designed
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    EXPECT_EQ(version_is_incompatible(row.version), row.incompatible);
  }
}

// The draw is scaled from 0..2147483647 to 0..100000, cut to whole seconds, and then taken modulo
// 600. 1073741823 is just under half, so it gives 49999, and 49999 % 600 = 199.
TEST(CHECKPOINT_OFFSET, WholeSecondsBelowTenMinutes) {
  EXPECT_EQ(checkpoint_offset_from(0), 0);
  EXPECT_EQ(checkpoint_offset_from(2147483647), 400);  // 100000 % 600
  EXPECT_EQ(checkpoint_offset_from(12345678), 574);
  EXPECT_EQ(checkpoint_offset_from(1073741823), 199);
  // Samples the whole range in about 214 steps. The bound leaves room for one more step, so drawn
  // can't overflow where long has 32 bits.
  for (long drawn = 0; drawn <= 2147483647 - 9999991; drawn += 9999991) {
    int offset = checkpoint_offset_from(drawn);
    ASSERT_GE(offset, 0) << drawn;
    ASSERT_LT(offset, 600) << drawn;
  }
}

// The offset is drawn at random, so the test checks its range and wholeness and builds the
// expected log line from the stored value.
TEST_F(STARTUP_CHECKS_TEST, OffsetIsStoredAndLogged) {
  STDERR_CAPTURE capture;
  draw_checkpoint_offset(driver);
  std::string log = log_message_text(capture.stop(), true);
  double offset = driver.state.checkpoint_offset;
  EXPECT_GE(offset, 0);
  EXPECT_LT(offset, 600);
  EXPECT_EQ(offset, static_cast<int>(offset));
  EXPECT_EQ(log, "Feature: Checkpoint interval offset (" +
                     std::to_string(static_cast<int>(offset)) + " seconds)\n");
}

TEST_F(STARTUP_CHECKS_TEST, HostThatCannotBePreparedIsRetriedLater) {
  // Makes the scripted prepare call fail with this status. The failure is taken as passing: the
  // step is a temporary exit for 86400 seconds, one day, after the diagnostics have been dumped.
  vm.script.results["prepare"] = -161;
  STDERR_CAPTURE capture;
  NEXT_STEP step = prepare_host(driver);
  std::string log = log_message_text(capture.stop(), true);
  EXPECT_EQ(step.kind, STEP_KIND::TEMPORARY_EXIT);
  EXPECT_EQ(step.delay, 86400);
  EXPECT_EQ(step.text, "Detection of VM Hypervisor failed.");
  EXPECT_FALSE(step.notice);
  EXPECT_EQ(vm.calls, "prepare dump_hypervisor_diagnostics(true)");
  EXPECT_EQ(log,
            "Could not detect VM Hypervisor. Rescheduling execution for a "
            "later date.\n");

  // With no scripted failure left, the same driver goes on and dumps no diagnostics, so the
  // earlier failure leaves nothing behind that blocks a retry.
  vm.script.results.clear();
  vm.calls.clear();
  EXPECT_EQ(prepare_host(driver).kind, STEP_KIND::GO_ON);
  EXPECT_EQ(vm.calls, "prepare");
}

// A slot whose path is what the test says, or unreadable.
class SLOT_PATH_VM : public SCRIPTED_VM {
 public:
  // Fills in the path even when it reports failure, so the caller has to go by the return value.
  // It records nothing in vm.calls, which is why the rows list only the calls that follow.
  bool read_slot_path(std::string& path) override {
    path = slot_path;
    return readable;
  }
  std::string slot_path;
  bool readable = true;
};

// Paths that stay too long or unreadable end the task: a temporary exit
// would have the client retry it forever.
TEST(PREPARE_HOST, SlotPathThatCannotServeEndsTheTask) {
  // The paths are checked before the hypervisor is prepared, so every row that ends the task has
  // no calls. The limits are inclusive: a slot path of 3839 bytes and a project path of 4094 still
  // go on. A project path of 4095 may have been cut to fit its buffer, so its true length is
  // unknown and the message says "or more".
  struct ROW {
    const char* name;
    size_t slot_length;
    bool readable;
    size_t project_length;
    STEP_KIND kind;
    int status;
    const char* log;
    const char* calls;
  } rows[] = {
      {"at the limit", 3839, true, 4094, STEP_KIND::GO_ON, 0, "", "prepare"},
      {"slot one byte over", 3840, true, 10, STEP_KIND::FINISH, -178,
       "The slot directory's path is too long (3840 bytes; 3839 at most).\n",
       ""},
      {"slot unreadable", 10, false, 10, STEP_KIND::FINISH, -161, "", ""},
      {"project directory cut", 10, true, 4095, STEP_KIND::FINISH, -178,
       "The project directory's path is too long (4095 bytes or more).\n", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    SLOT_PATH_VM vm;
    // The leading slash is part of the length, hence one filler byte less.
    vm.slot_path = "/" + std::string(row.slot_length - 1, 's');
    vm.readable = row.readable;
    DRIVER driver(vm);
    // Writes no terminator; the length comes out right because the driver is new for each row and
    // the bytes after the filled part are still zero.
    memset(driver.init_data.project_dir, 'p', row.project_length);
    STDERR_CAPTURE capture;
    NEXT_STEP step = prepare_host(driver);
    EXPECT_EQ(log_message_text(capture.stop(), true), row.log);
    EXPECT_EQ(step.kind, row.kind);
    EXPECT_EQ(step.status, row.status);
    EXPECT_EQ(vm.calls, row.calls);
  }
}

// Each rejecting row stops at its own check, which shows the order: sandbox together with a
// window, then the version, then whether the host is ready. host_is_ready is missing from the
// calls of rows rejected before it. Only the old release asks for a notice to the user.
TEST_F(STARTUP_CHECKS_TEST, ConfigurationChecksInOrder) {
  struct ROW {
    const char* name;
    bool sandbox, window;
    const char* version;
    bool host_ready;
    STEP_KIND kind;
    const char* reason;
    bool notice;
    const char* calls;
    const char* log;  // the lines after the banner
  } rows[] = {
      {"all well", false, false, "7.2.4", true, STEP_KIND::GO_ON, "", false,
       "host_is_ready", ""},
      {"window", false, true, "7.2.4", true, STEP_KIND::GO_ON, "", false,
       "host_is_ready", "Detected: Headless Mode Disabled\n"},
      {"sandbox and window", true, true, "7.2.4", true,
       STEP_KIND::TEMPORARY_EXIT, "Incompatible configuration detected.", false,
       "",
       "Detected: Sandbox Configuration Enabled\n"
       "Detected: Headless Mode Disabled\n"
       "Invalid configuration detected.\n"
       "NOTE: ORVIK cannot be installed as a service and run VirtualBox in "
       "headfull mode at the same time.\n"},
      {"old release", false, false, "4.3.0", true, STEP_KIND::TEMPORARY_EXIT,
       "Incompatible version of VirtualBox detected; please upgrade.", true, "",
       "Incompatible version of VirtualBox detected. Please upgrade to a "
       "later version.\n"},
      {"host not ready", true, false, "4.3.10", false,
       STEP_KIND::TEMPORARY_EXIT, "Please update/reinstall VirtualBox", false,
       "host_is_ready",
       "Detected: Sandbox Configuration Enabled\n"
       "Could not communicate with VM Hypervisor. Rescheduling execution for "
       "a later date.\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    vm.calls.clear();
    // The window row turns this off, and the rows after it would inherit that.
    vm.run_headless = true;
    vm.detected_version = row.version;
    vm.script.host_ready = row.host_ready;
    // Set for every row, but it may reach the step's text only when the host is not ready.
    vm.script.host_message = "Please update/reinstall VirtualBox";
    driver.init_data.using_sandbox = row.sandbox;
    driver.init_data.vbox_window = row.window;
    STDERR_CAPTURE capture;
    NEXT_STEP step = check_configuration(driver);
    std::string log = log_message_text(capture.stop(), true);
    EXPECT_EQ(step.kind, row.kind);
    EXPECT_EQ(step.text, row.reason);
    EXPECT_EQ(step.notice, row.notice);
    if (row.kind == STEP_KIND::TEMPORARY_EXIT) {
      EXPECT_EQ(step.delay, 86400);
    }
    EXPECT_EQ(vm.calls, row.calls);
    // Holds for rejected rows too: the window setting is applied before the combination with the
    // sandbox is refused.
    EXPECT_EQ(vm.run_headless, !row.window);
    // The banner is logged first in every row, and it stays at 7.2.4 even where the version under
    // test is another one.
    EXPECT_EQ(log, std::string("Detected: VirtualBox VboxManage Interface "
                               "(Version: 7.2.4)\n") +
                       row.log);
  }
}

TEST_F(STARTUP_CHECKS_TEST, FeaturesAreAnnounced) {
  driver.state.trickle_interval = 600;
  // With an empty banner the log has no line for the hypervisor's version, leaving just the two
  // features.
  vm.version_banner.clear();
  make_project_dir();
  // The presence of app_info.xml in the project directory is what marks the platform as anonymous.
  write_file("project/app_info.xml", "<app_info/>");
  STDERR_CAPTURE capture;
  EXPECT_EQ(check_configuration(driver).kind, STEP_KIND::GO_ON);
  EXPECT_EQ(log_message_text(capture.stop(), true),
            "Feature: Enabling trickle-ups (Interval: 600.000000)\n"
            "Detected: Anonymous Platform Enabled\n");
}

// The request for 40 processors is cut to 32 with a warning, and the 2048 MB asked for replace the
// job's 512. The floppy file stays empty because the job does not enable one, even though an image
// number is given.
TEST_F(STARTUP_CHECKS_TEST, SettingsFromOptionsAndInitData) {
  driver.state.requested_threads = 40;
  driver.state.requested_memory_mb = 2048;
  driver.state.register_only = true;
  driver.state.image_number = 3;
  vm.memory_size_mb = 512;
  snprintf(driver.init_data.result_name, sizeof(driver.init_data.result_name),
           "wu_1_0");
  STDERR_CAPTURE capture;
  prepare_vm_settings(driver);
  EXPECT_EQ(log_message_text(capture.stop(), true),
            "WARNING: Virtualbox only allows up to 32 processors to be "
            "allocated to a VM, resetting to 32.  (40.000000 allocated)\n");
  EXPECT_EQ(vm.cpu_count_text, "32");
  EXPECT_EQ(vm.memory_size_mb, 2048);
  EXPECT_TRUE(vm.stop_after_registration);
  EXPECT_EQ(vm.vm_base_name, "orvik_eaf42319cf364e86");
  EXPECT_EQ(vm.vm_base_description, "wu_1_0");
  EXPECT_EQ(vm.disk_file, "vm_image_3.vdi");
  EXPECT_EQ(vm.floppy_file, "");

  // Without options the job's memory stays.
  DRIVER plain(vm);
  // The new driver has no options but shares the VM, which still holds the 2048 from before.
  // Memory is written only on request, so it is put back by hand; the processor count and the
  // registration flag are written on each call and need no reset.
  vm.memory_size_mb = 512;
  prepare_vm_settings(plain);
  EXPECT_EQ(vm.memory_size_mb, 512);
  EXPECT_EQ(vm.cpu_count_text, "1");
  EXPECT_FALSE(vm.stop_after_registration);
}

// One file for each outcome: input.txt is copied, kept.txt is already there as a regular file and
// is left as it is without a log line, and missing.txt has no source and is reported. A failed
// copy does not stop the rest of the preparation.
TEST_F(STARTUP_CHECKS_TEST, SharedAndScratchDirectories) {
  vm.enable_shared_directory = true;
  vm.copy_to_shared = {"input.txt", "kept.txt", "missing.txt"};
  make_project_dir();
  write_file("input.txt", "in");
  write_file("kept.txt", "new");
  ASSERT_EQ(mkdir("shared", 0755), 0);
  write_file("shared/kept.txt", "old");
  STDERR_CAPTURE capture;
  prepare_vm_settings(driver);
  EXPECT_EQ(log_message_text(capture.stop(), true),
            "Successfully copied 'input.txt' to the shared directory.\n"
            "Failed to copy 'missing.txt' to the shared directory.\n");
  EXPECT_TRUE(is_directory("project/scratch"));
  EXPECT_EQ(read_file("shared/input.txt"), "in");
  EXPECT_EQ(read_file("shared/kept.txt"), "old");
}

// The link leads to a real directory, so a test that followed it would accept it. It is judged as
// a link instead, and then no copy is tried: the log has no line for input.txt.
TEST_F(STARTUP_CHECKS_TEST, NonDirectoriesAreReportedAndLeftAlone) {
  vm.enable_shared_directory = true;
  vm.copy_to_shared = {"input.txt"};
  make_project_dir();
  write_file("input.txt", "in");
  write_file("project/scratch", "a file");
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(symlink("elsewhere", "shared"), 0);
  STDERR_CAPTURE capture;
  prepare_vm_settings(driver);
  EXPECT_EQ(log_message_text(capture.stop(), true),
            "ERROR: 'shared' exists but is not a directory.\n"
            "ERROR: 'scratch' exists but is not a directory.\n");
  EXPECT_TRUE(is_link("shared"));
  EXPECT_FALSE(path_exists("elsewhere/input.txt"));  // not copied through it
  EXPECT_EQ(read_file("project/scratch"), "a file");

  // Without the shared directory flag nothing is looked at.
  vm.enable_shared_directory = false;
  // Removes the link first, so that a shared path found afterwards could only have been made by
  // the call below.
  ASSERT_EQ(unlink("shared"), 0);
  prepare_vm_settings(driver);
  EXPECT_FALSE(path_exists("shared"));
}

// A plain file already in the shared directory is kept, but a link, a FIFO or a directory under
// the same name is not accepted as the copy. Links and FIFOs are removed and replaced, while a
// directory stays and the copy fails.
TEST_F(STARTUP_CHECKS_TEST, CopyReplacesWhatTheGuestPutInItsPlace) {
  vm.enable_shared_directory = true;
  make_project_dir();
  ASSERT_EQ(mkdir("shared", 0755), 0);
  ASSERT_EQ(mkdir("host", 0755), 0);
  write_file("host/file", "host data");
  struct ROW {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing. Link targets are
    // resolved from inside the shared directory, which is why they begin with "..". The dangling
    // link looks absent to a check that follows links, and writing through it would create
    // host/created; opening the FIFO for writing would block without a reader.
    int (*plant)(const char* path);  // puts the guest's entry there
    const char* log;                 // the reason line
    bool copied;
  } rows[] = {
      {"dangling.dat",
       [](const char* path) { return symlink("../host/created", path); },
       "WARNING: Removed 'dangling.dat' from the shared directory: it is a "
       "symbolic link.",
       true},
      {"linked.dat",
       [](const char* path) { return symlink("../host/file", path); },
       "WARNING: Removed 'linked.dat' from the shared directory: it is a "
       "symbolic link.",
       true},
      {"fifo.dat", [](const char* path) { return mkfifo(path, 0644); },
       "WARNING: Removed 'fifo.dat' from the shared directory: it is not a "
       "regular file.",
       true},
      {"dir.dat", [](const char* path) { return mkdir(path, 0755); },
       "WARNING: Can't replace 'dir.dat' in the shared directory: it is a "
       "directory.",
       false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string copy = std::string("shared/") + row.name;
    write_file(row.name, "project data");
    // The entry must be in place before the preparation runs, as that is when the copy meets it.
    ASSERT_EQ(row.plant(copy.c_str()), 0);
    vm.copy_to_shared = {row.name};
    STDERR_CAPTURE capture;
    prepare_vm_settings(driver);
    std::string result =
        std::string(row.copied ? "Successfully copied '" : "Failed to copy '") +
        row.name + "' to the shared directory.";
    // Exactly two lines in this order: the reason first, then the result of the copy.
    EXPECT_EQ(log_messages(capture.stop(), true),
              (std::vector<std::string>{row.log, result}));
    if (row.copied) {
      EXPECT_FALSE(is_link(copy.c_str()));
      EXPECT_EQ(read_file(copy), "project data");
    }
  }
  // Neither link was written through: the dangling one created no target, and the other's target
  // still has its own data.
  EXPECT_FALSE(path_exists("host/created"));
  EXPECT_EQ(read_file("host/file"), "host data");
  EXPECT_TRUE(is_directory("shared/dir.dat"));
}

// Standalone the init data names no project directory. The child runs
// with the slot as its root, so a "/scratch" would appear in the slot.
TEST_F(STARTUP_CHECKS_TEST, NoScratchDirectoryWithoutAProjectDirectory) {
  vm.enable_shared_directory = true;
  driver.init_data.project_dir[0] = '\0';
  // A process can't simply undo chroot, so it is confined to a child. The slot is the current
  // directory, so what the child makes under its new root shows up in the parent's slot.
  CHILD_RESULT child = run_in_child(
      [](void* arg) {
        // Needs a privilege the test may not have. The child can't skip the test itself, so it
        // leaves this text on stderr for the parent to find.
        if (chroot(".") != 0) {
          fprintf(stderr, "chroot failed");
          return;
        }
        prepare_vm_settings(*static_cast<DRIVER*>(arg));
      },
      &driver);
  // Comes before the other checks, because without chroot the preparation never ran and they would
  // fail for the wrong reason.
  if (child.err.find("chroot failed") != std::string::npos) {
    GTEST_SKIP() << "no chroot here";
  }
  EXPECT_EQ(child.status, 0);
  // Having no project directory is a normal case and is not logged; the shared directory is still
  // made.
  EXPECT_EQ(log_message_text(child.err, true), "");
  EXPECT_TRUE(is_directory("shared"));
  EXPECT_FALSE(path_exists("scratch"));
}
