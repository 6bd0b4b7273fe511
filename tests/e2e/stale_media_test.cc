// A task whose slot still has its disk registered to an earlier task's VM:
// the client emptied the slot and filled it again while VirtualBox's
// service kept the old machine, so the registry's entry no longer fits the
// new file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/e2e/job_run.h"
#include "util/files.h"
#include "vm/vbm_popen.h"

namespace {

const char kEarlierVm[] = "orvik_00000000deadbeef";

class STALE_MEDIA_TEST : public JOB_RUN_TEST {
 protected:
  // The earlier task's VM with the slot's disk, attached as keldrun does
  // (a new UUID for the medium); then the slot emptied and the image
  // written again, a file of its own.
  void leave_an_earlier_vm() {
    ASSERT_EQ(make_directory(task.c_str()), 0);
    const std::string disk = task + "/vm_image.vdi";
    ASSERT_EQ(symlink((slot + "/vm_image.vdi").c_str(), disk.c_str()), 0);
    vboxmanage(std::string("createvm --name ") + kEarlierVm +
               " --basefolder \"" + task + "\" --register");
    vboxmanage(std::string("storagectl ") + kEarlierVm +
               " --name \"Hard Disk Controller\" --add ide");
    ASSERT_EQ(vboxmanage(std::string("storageattach ") + kEarlierVm +
                         " --storagectl \"Hard Disk Controller\" --port 0"
                         " --device 0 --type hdd --setuuid \"\" --medium \"" +
                         disk + "\""),
              "");
    ASSERT_EQ(system(("rm -rf '" + task + "'/*").c_str()), 0);
    ASSERT_EQ(unlink("vm_image.vdi"), 0);
    set_guest("exec sleep 600\n");
    // The case exists: the registry keeps the old entry for the new file.
    ASSERT_EQ(symlink((slot + "/vm_image.vdi").c_str(), disk.c_str()), 0);
    ASSERT_NE(vboxmanage("showhdinfo \"" + disk + "\"")
                  .find("does not match the value"),
              std::string::npos);
    ASSERT_EQ(unlink(disk.c_str()), 0);
  }
};

TEST_F(STALE_MEDIA_TEST, JobRunsOnADiskAnEarlierVmStillHolds) {
  leave_an_earlier_vm();
  RUN_RESULT r = run_keldrun(job_with("<job_duration>3</job_duration>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n") << log;
  EXPECT_EQ(calls_with({"startvm", vm_name}), 1) << log;
  // The earlier VM was unregistered or let go of the disk (its files
  // kept: the slot's image is the task's), and nothing stays registered.
  const std::string earlier = vboxmanage(std::string("showvminfo ") +
                                         kEarlierVm + " --machinereadable");
  EXPECT_EQ(earlier.find(task + "/vm_image.vdi"), std::string::npos) << earlier;
  EXPECT_EQ(vboxmanage("list hdds"), "");
  EXPECT_EQ(vboxmanage("list vms").find(vm_name), std::string::npos);
  EXPECT_TRUE(path_exists((slot + "/vm_image.vdi").c_str()));
}

// The disk refused when it is attached, with VBOX_E_INVALID_OBJECT_STATE
// and the medium's text: no session holds the machine, so this is no
// session lock that a later run would get past; the task ends with the
// code and leaves nothing registered.
TEST_F(STALE_MEDIA_TEST, MediumRefusedWithoutALockEndsTheTaskWithItsCode) {
  write_rules("fail cmd=storageattach code=0x80bb0007 text=\"Medium '" + task +
              "/vm_image.vdi' is not accessible. UUID {b} of the medium '" +
              task +
              "/vm_image.vdi' does not match the value {a} stored in the media "
              "registry ('" +
              vbox_home + "/VirtualBox.xml')\"\n");
  RUN_RESULT r = run_keldrun(job_with(""));
  EXPECT_EQ(r.finish_called.text, std::to_string(VBM_SESSION_LOCKED) + "\n")
      << log;
  EXPECT_FALSE(r.temporary_exit.present) << r.temporary_exit.text;
  EXPECT_EQ(log.find("VM session lock error"), std::string::npos) << log;
  EXPECT_EQ(calls_with({"startvm"}), 0) << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

}  // namespace
