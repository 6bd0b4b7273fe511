// Media whose files no longer fit the registry, and machines whose session
// two callers want at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tools/vboxsim/tests/sim_fixture.h"
#include "util/files.h"

namespace vboxsim {
namespace {

constexpr char kDiskUuid[] = "5451285d-1ae9-447d-9741-e1694540edf5";

// The first bytes of a VDI: its signature and, little-endian, the UUID
// above.
std::string vdi_image() {
  // 512 bytes are enough to hold the two fields that are set: the signature at offset 64 and the
  // UUID at offsets 392 to 407. The rest stays zero.
  std::string b(512, '\0');
  const unsigned char sig[] = {0x7f, 0x10, 0xda, 0xbe};
  b.replace(64, 4, reinterpret_cast<const char*>(sig), 4);
  // Only the first three groups are byte-swapped: 5451285d becomes 5d 28 51 54, 1ae9 becomes e9 1a
  // and 447d becomes 7d 44. The last eight bytes keep their written order. A change here needs the
  // same change in kDiskUuid.
  const unsigned char uuid[] = {0x5d, 0x28, 0x51, 0x54, 0xe9, 0x1a, 0x7d, 0x44,
                                0x97, 0x41, 0xe1, 0x69, 0x45, 0x40, 0xed, 0xf5};
  b.replace(392, 16, reinterpret_cast<const char*>(uuid), 16);
  return b;
}

class MEDIA_SESSION_TEST : public SIM_TEST {
 protected:
  // Returns what the command printed, so "" stands for an attach without complaint. The exit
  // status is dropped; a test that needs it has to call vbm itself.
  std::string attach(const std::string& vm, const std::string& path,
                     const std::string& extra = "--setuuid \"\"") {
    return vbm("storageattach " + vm +
               " --storagectl \"Hard Disk Controller\" --port 1 --device 0"
               " --type hdd " +
               extra + " --medium " + dq(path))
        .output;
  }
  // The label with its padding is 16 characters long and a UUID's text is 36. The result is ""
  // when the listing has no such line.
  std::string uuid_of(const std::string& info) {
    size_t at = info.find("UUID:           ");
    return at == std::string::npos ? "" : info.substr(at + 16, 36);
  }
};

TEST_F(MEDIA_SESSION_TEST, RefilledDiskDoesNotMatchTheRegistryOfTheOldVm) {
  // The VDI has a UUID of its own in its header and the script has none, yet both must be reported
  // as a mismatch.
  struct ROW {
    const char* kind;
    std::string image;
  } rows[] = {{"vdi", vdi_image()}, {"script guest", "#!/bin/sh\nexit 0\n"}};
  int n = 0;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.kind);
    std::string old_vm = "old" + std::to_string(n);
    std::string new_vm = "new" + std::to_string(n++);
    // n has already been raised here, so disk1.vdi goes with old0 and new0.
    std::string disk = slot + "/disk" + std::to_string(n) + ".vdi";
    make_vm(old_vm);
    make_vm(new_vm);
    write_file(disk, row.image);
    ASSERT_EQ(attach(old_vm, disk), "");
    std::string registered = uuid_of(vbm("showhdinfo " + dq(disk)).output);
    ASSERT_EQ(registered.size(), 36u);
    EXPECT_NE(registered, kDiskUuid);  // --setuuid gave it a new one

    // The client empties the slot and copies the image again.
    unlink(disk.c_str());
    // The copy brings back the original content, while the registry still holds the UUID given at
    // the attach; from here on the two disagree.
    write_file(disk, row.image);
    RUN_RESULT info = vbm("showhdinfo " + dq(disk));
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("State:          inaccessible\n"),
              std::string::npos)
        << info.output;
    std::string mismatch =
        "of the medium '" + disk + "' does not match the value {" + registered +
        "} stored in the media registry ('" + home + "/VirtualBox.xml')";
    EXPECT_NE(info.output.find("Access Error:   UUID {"), std::string::npos);
    EXPECT_NE(info.output.find(mismatch), std::string::npos) << info.output;
    // A script has no header to read a UUID from, so the value found in the file is checked for
    // the VDI alone.
    if (row.image[0] != '#') {
      EXPECT_NE(info.output.find(std::string("UUID {") + kDiskUuid + "}"),
                std::string::npos);
    }
    EXPECT_NE(info.output.find("In use by VMs:  " + old_vm), std::string::npos);

    RUN_RESULT refused = vbm("storageattach " + new_vm +
                             " --storagectl \"Hard Disk Controller\""
                             " --port 1 --device 0 --type hdd --setuuid \"\""
                             " --medium " +
                             dq(disk));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("VBoxManage: error: Medium '" + disk +
                                  "' is not accessible. UUID {"),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), "
                                  "component MediumWrap, interface IMedium"),
              std::string::npos);
    EXPECT_NE(refused.output.find("VBoxManage: error: Failed to set the "
                                  "medium/parent medium UUID\n"),
              std::string::npos);

    // Once the old machine is gone the file is a medium of its own again.
    EXPECT_EQ(vbm("unregistervm " + old_vm).status, 0);
    // unregistervm ran without --delete, so the disk file is still there, but it is no longer tied
    // to the old UUID and gets a different one.
    info = vbm("showhdinfo " + dq(disk));
    EXPECT_NE(info.output.find("State:          created\n"), std::string::npos)
        << info.output;
    EXPECT_NE(uuid_of(info.output), registered);
    EXPECT_EQ(attach(new_vm, disk).find("error"), std::string::npos);
  }
}

TEST_F(MEDIA_SESSION_TEST, SetUuidIsWrittenIntoTheVdiHeader) {
  make_vm("v");
  std::string disk = slot + "/d.vdi";
  write_file(disk, vdi_image());
  ASSERT_EQ(attach("v", disk), "");
  std::string registered = uuid_of(vbm("showhdinfo " + dq(disk)).output);
  // The 16 UUID bytes in the file must differ from those of the untouched image. Had the attach
  // changed only the registry, the file and the registry would disagree.
  EXPECT_NE(read_file(disk).substr(392, 16), vdi_image().substr(392, 16));
  EXPECT_EQ(uuid_of(vbm("showhdinfo " + dq(disk)).output), registered);
}

class SESSION_TEST : public SIM_TEST {
 protected:
  // A failed ASSERT leaves the test before its own kill, so the holder is ended here. The check
  // for a positive pid matters: kill(-1, SIGKILL) would hit every process the user may signal.
  void TearDown() override {
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    SIM_TEST::TearDown();
  }
  // Starts `args` in the background and waits until it holds the session
  // of machine `vm`.
  void hold(const std::string& vm, const std::string& args) {
    holder = fork();
    if (holder == 0) {
      // The exec inside the shell command makes VBoxManage take over the shell's process, so
      // `holder` is the pid of VBoxManage itself, which the lock file must show.
      execl("/bin/sh", "sh", "-c",
            ("exec VBoxManage -q " + args + " >/dev/null 2>&1").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(holder, 0);
    std::string lock = home + "/vboxsim-session-" + vm + ".lock";
    std::string pid = std::to_string(holder) + "\n";
    // Waits about 30 s at least, in 1 ms steps, before giving up. The whole content must match, so
    // a lock file with an earlier holder's pid does not count.
    for (int i = 0; i < 30000 && read_file(lock) != pid; ++i) usleep(1000);
    ASSERT_EQ(read_file(lock), pid);
  }
  pid_t holder = -1;
};

TEST_F(SESSION_TEST, CallersBesideAHolderFailAsVirtualBoxsDo) {
  make_vm("p");
  make_vm("q");
  // 60 s is meant to outlast the checks of a round, so the holder is killed rather than waited
  // for.
  rules("session hold=60 name=p\n");
  struct ROW {
    const char* holder;
  } rows[] = {{"showvminfo p --machinereadable"}, {"modifyvm p --memory 80"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.holder);
    hold("p", row.holder);
    RUN_RESULT reader = vbm("showvminfo p --machinereadable");
    EXPECT_EQ(reader.status, 1);
    EXPECT_EQ(
        reader.output.find("VBoxManage: error: The object is not ready\n"
                           "VBoxManage: error: Details: code E_ACCESSDENIED "
                           "(0x80070005), component SessionMachine, interface "
                           "IMachine, callee nsISupports\n"),
        0u)
        << reader.output;
    // The listing stops where the read failed, after the state.
    EXPECT_EQ(mr_value(reader.output, "VMState"), "poweroff");
    EXPECT_EQ(reader.output.find("storagecontrollername0="), std::string::npos);

    RUN_RESULT writer = vbm("modifyvm p --cpus 2");
    EXPECT_EQ(writer.status, 1);
    EXPECT_NE(writer.output.find("VBoxManage: error: The machine 'p' is "
                                 "already locked for a session (or being "
                                 "unlocked)\nVBoxManage: error: Details: code "
                                 "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"),
              std::string::npos)
        << writer.output;
    // Another machine is not touched by the collision.
    EXPECT_EQ(vbm("showvminfo q --machinereadable").status, 0);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // Tells TearDown that nothing is left to kill: the child has been collected, and its pid may
    // by then belong to another process.
    holder = -1;
  }
  rules("");
  // Also shows that a holder ended by SIGKILL does not keep the machine locked. The same command
  // was refused in both rounds, so the cpus=2 read below comes from this call.
  EXPECT_EQ(vbm("modifyvm p --cpus 2").status, 0);
  EXPECT_NE(vbm("showvminfo p --machinereadable").output.find("\ncpus=2\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vboxsim
