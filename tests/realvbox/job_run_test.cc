// Whole keldrun runs under the client simulator against a real VirtualBox,
// where no VM can start: the run meets the missing kernel driver, a disk
// an earlier task's VM still holds, and another reader of its VM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/realvbox/real_vbox.h"
#include "util/files.h"
#include "vm/vboxmanage/registration.h"

namespace {

const char kDriverExit[] =
    "86400\nPlease update/recompile VirtualBox kernel drivers.\n";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The job's disk, the shared folder and a web application port.
const char kJob[] =
    "<vbox_job>\n<os_name>Linux26</os_name>\n"
    "<memory_size_mb>64</memory_size_mb>\n"
    "<enable_shared_directory/>\n<enable_floppyio/>\n"
    "<enable_remotedesktop/>\n<pf_guest_port>80</pf_guest_port>\n"
    "</vbox_job>\n";

class REAL_JOB_TEST : public REAL_VBOX_TEST {
 protected:
  void SetUp() override {
    REAL_VBOX_TEST::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    make_vdi("vm_image.vdi");
    task = slot + "/" + slot_name;
  }
  void TearDown() override {
    stop_beside();
    REAL_VBOX_TEST::TearDown();
  }

  RUN_RESULT run() { return run_keldrun(kJob, {}, {"vm_image.vdi"}); }

  // Starts `script` under sh beside the run, in the test's
  // directory; stop_beside ends it.
  void start_beside(const std::string& script) {
    side_pid = fork();
    if (side_pid == 0) {
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(side_pid, 0);
  }
  void stop_beside() {
    if (side_pid <= 0) return;
    kill(side_pid, SIGTERM);
    int status = 0;
    waitpid(side_pid, &status, 0);
    side_pid = 0;
  }

  // Log entries of commands that failed for good, but the start's own.
  std::vector<std::string> failed_commands() {
    std::vector<std::string> failed;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      size_t at = line.find("): Error in ");
      if (at != std::string::npos && !has(line, "Error in start VM for VM")) {
        failed.push_back(line.substr(at + 3));
      }
    }
    return failed;
  }

  std::string task;  // the task's slot directory
  pid_t side_pid = 0;
};

// From the start-up through every creation command to the start, which
// fails for want of the kernel driver: the host's problem, so a temporary
// exit, and nothing of the task stays registered.
TEST_F(REAL_JOB_TEST, MissingKernelDriverEndsTheRunForTheHost) {
  RUN_RESULT r = run();
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.temporary_exit.text, kDriverExit) << log;
  EXPECT_FALSE(r.finish_called.present) << log;
  EXPECT_TRUE(has(log, "VirtualBox VboxManage Interface (Version: 7.0.10)"))
      << log;
  EXPECT_TRUE(has(log, "Starting VM.")) << log;
  EXPECT_TRUE(has(log, "VERR_VM_DRIVER_NOT_INSTALLED")) << log;
  EXPECT_TRUE(failed_commands().empty()) << log;
  EXPECT_TRUE(nothing_registered()) << log;
  EXPECT_TRUE(path_exists((task + "/vm_image.vdi").c_str()));
}

// The client emptied the slot and gave it to this task while VirtualBox's
// service kept the earlier task's VM, which holds the slot's disk under the
// UUID it gave it. keldrun frees the disk, builds its own VM and gets as far
// as the start.
TEST_F(REAL_JOB_TEST, DiskAnEarlierTasksVmHoldsIsFreed) {
  // Keeps the service up, as a volunteer's other VM tasks do.
  start_beside(
      "exec VBoxManage -q metrics collect --period 1 --samples 1 host "
      "CPU/Load/User >/dev/null 2>&1");
  ASSERT_EQ(
      system(("mkdir -p '" + task + "' && cp vm_image.vdi '" + task + "/'")
                 .c_str()),
      0);
  const std::string disk = task + "/vm_image.vdi";
  ASSERT_TRUE(has(
      real("createvm --name orvik_old --basefolder '" + task + "' --register"),
      "is created and registered"));
  real("storagectl orvik_old --name 'Hard Disk Controller' --add ide");
  ASSERT_EQ(real("storageattach orvik_old --storagectl 'Hard Disk "
                 "Controller' --port 0 --device 0 --type hdd --setuuid '' "
                 "--medium '" +
                 disk + "'"),
            "");
  ASSERT_EQ(system(("rm -rf '" + task + "'").c_str()), 0);

  RUN_RESULT r = run();
  EXPECT_EQ(r.temporary_exit.text, kDriverExit) << log;
  EXPECT_TRUE(has(log, "Removing VM 'orvik_old' {")) << log;
  EXPECT_TRUE(has(log, "Starting VM.")) << log;
  EXPECT_TRUE(failed_commands().empty()) << log;
  EXPECT_EQ(real("list vms"), "");
  // The disk had a new UUID set twice in one service, the earlier task's
  // and this one's: VirtualBox 7.0.10 may then keep an object for it that
  // no close by path or UUID reaches. keldrun tried both for what is left.
  for (const std::string& uuid :
       vboxmanage::slot_media_uuids(real("list hdds"), task)) {
    EXPECT_TRUE(has(log,
                    "Removing a medium of the slot that VirtualBox "
                    "kept. (" +
                        uuid + ")"))
        << log;
    EXPECT_TRUE(has(real("closemedium disk " + uuid), "is not fully qualified"))
        << uuid;
  }
  EXPECT_EQ(real("list dvds") + real("list floppies"), "");
  EXPECT_TRUE(path_exists(disk.c_str()));
  stop_beside();
}

// Another program reads keldrun's VM four times a second, which locks it
// each time: every command keldrun gives waits its turn, none is given up,
// and the run ends as it does alone.
TEST_F(REAL_JOB_TEST, AnotherReaderOfTheVmChangesNothing) {
  start_beside("while [ ! -e stop-reader ]; do VBoxManage -q showvminfo '" +
               vm_name +
               "' --machinereadable >/dev/null 2>&1; sleep 0.25; done");
  RUN_RESULT r = run();
  write_file("stop-reader", "");
  int status = 0;
  waitpid(side_pid, &status, 0);
  side_pid = 0;
  EXPECT_EQ(r.temporary_exit.text, kDriverExit) << log;
  EXPECT_TRUE(has(log, "Starting VM.")) << log;
  EXPECT_TRUE(failed_commands().empty()) << log;
  EXPECT_TRUE(nothing_registered()) << log;
}

}  // namespace
