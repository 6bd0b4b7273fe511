// What 7.0.10 answers as the real program did when the two were compared:
// snapshot deletion refusals, a saved machine's refusals, and the listings'
// keys and order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/vboxsim/tests/sim_fixture.h"
#include "util/files.h"

namespace vboxsim {
namespace {

// Holds the simulator at 7.0.10 through a rules file and checks the wording of its refusals and
// the layout of its listings. Each test brings a machine into some state with a few commands,
// tries what that state forbids or allows, and then reads the listing back to see what was kept.
// Machine names are plain words that go into the command line unquoted. Steps within a test build
// on each other, so their order matters.
class RELEASE_70_TEST : public SIM_TEST {
 protected:
  // The base class goes first: it prepares the home directory of this test, and rules() writes its
  // file there.
  void SetUp() override {
    SIM_TEST::SetUp();
    rules("set version 7.0.10\n");
  }
  std::string listing(const std::string& vm) {
    return vbm("showvminfo " + vm + " --machinereadable").output;
  }
};

TEST_F(RELEASE_70_TEST, SnapshotWithChildrenIsNotDeleted) {
  make_vm("j");
  // B is taken while A is current and becomes its child. Restoring A then makes A current again,
  // which is the situation the first row expects.
  for (const char* step : {"take A", "take B", "restore A"}) {
    ASSERT_EQ(vbm(std::string("snapshot j ") + step).status, 0) << step;
  }
  struct ROW {
    const char* before;  // what happens first
    const char* refusal;
  } rows[] = {
      {"", "because it is the current snapshot and has one child snapshot"},
      {"snapshot j take C",
       "because it has 2 child snapshots, which is more than the one snapshot "
       "allowed for deletion"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.refusal);
    // The second row adds C beside B, so A has two children. Restoring A afterwards keeps it
    // current, so only the number of children differs between the rows, and that number decides
    // the wording.
    if (*row.before) {
      ASSERT_EQ(vbm(row.before).status, 0);
      ASSERT_EQ(vbm("snapshot j restore A").status, 0);
    }
    RUN_RESULT r = vbm("snapshot j delete A");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("VBoxManage: error: Snapshot 'A' of the machine "
                            "'j' cannot be deleted, " +
                            std::string(row.refusal) +
                            "\nVBoxManage: error: Details: code "
                            "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"),
              std::string::npos)
        << r.output;
    // The line naming the snapshot comes before the call, so it shows too.
    EXPECT_NE(r.output.find("Deleting snapshot 'A' ("), std::string::npos);
    EXPECT_NE(vbm("snapshot j list").output.find("Name: A (UUID: "),
              std::string::npos);
  }
  // Deleting the leaves first is allowed.
  EXPECT_EQ(vbm("snapshot j delete B").status, 0);
  EXPECT_EQ(vbm("snapshot j delete C").status, 0);
  // With B and C gone A has no children, and being the current snapshot does not by itself prevent
  // deletion.
  EXPECT_EQ(vbm("snapshot j delete A").status, 0);
}

TEST_F(RELEASE_70_TEST, SavedMachineRefusesWhatNeedsItOff) {
  make_vm("s");
  write_file("s.sav", "state");
  // Gives the machine a saved state without ever starting it.
  ASSERT_EQ(vbm("adoptstate s \"" + slot + "/s.sav\"").status, 0);
  const std::string info = listing("s");
  EXPECT_EQ(mr_value(info, "VMState"), "saved");
  EXPECT_NE(info.find("\nVMStateFile=\"" + slot + "/s.sav\"\n"),
            std::string::npos);
  // Memory, a new controller, a shared folder and a second adoptstate are refused; the cable,
  // bandwidth groups, the description and snapshots are not. The folder refusal has its own
  // wording, "not mutable or running". Group g must be added before the row that assigns it to a
  // card, and the last row shows that taking a snapshot leaves the machine saved.
  struct ROW {
    const char* command;
    const char* refusal;  // "" when accepted
  } rows[] = {
      {"modifyvm s --memory 256", "not mutable (state is Saved)"},
      {"storagectl s --name sata --add sata", "not mutable (state is Saved)"},
      {"sharedfolder add s --name x --hostpath /tmp",
       "not mutable or running (state is Saved)"},
      {"modifyvm s --cableconnected1 off", ""},
      {"bandwidthctl s add g --type network --limit 1M", ""},
      {"modifyvm s --nicbandwidthgroup1 g", ""},
      {"modifyvm s --description saved", ""},
      {"snapshot s take A", ""},
      {"adoptstate s s.sav", "not mutable (state is Saved)"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.command);
    RUN_RESULT r = vbm(row.command);
    if (!*row.refusal) {
      // Accepted commands may print something, so they are judged by the absence of "error" and
      // not by empty output.
      EXPECT_EQ(r.output.find("error"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_NE(r.output.find("VBoxManage: error: The machine is " +
                            std::string(row.refusal) +
                            "\nVBoxManage: error: Details: code "
                            "VBOX_E_INVALID_VM_STATE (0x80bb0002)"),
              std::string::npos)
        << r.output;
  }
  // Discarding brings the machine back to poweroff and removes the VMStateFile line. A second
  // discard has nothing to drop and is refused, naming the state as PoweredOff where the listing
  // says poweroff.
  EXPECT_EQ(vbm("discardstate s").status, 0);
  EXPECT_EQ(mr_value(listing("s"), "VMState"), "poweroff");
  EXPECT_EQ(listing("s").find("VMStateFile="), std::string::npos);
  EXPECT_NE(vbm("discardstate s").output.find("(machine state: PoweredOff)"),
            std::string::npos);
}

TEST_F(RELEASE_70_TEST, ListingKeysAndOrder) {
  make_vm("l");
  // "zeta" is added before the rule without a name. That one is named after its protocol, host
  // port and guest port, tcp_40000_80, and so sorts ahead of zeta.
  for (const char* c :
       {"modifyvm l --nic1 nat", "modifyvm l --natpf1 \"zeta,tcp,,2000,,20\"",
        "modifyvm l --natpf1 \",tcp,127.0.0.1,40000,,80\"",
        "sharedfolder add l --name shared --hostpath /tmp",
        "bandwidthctl l add g --type network --limit 1M",
        "storagectl l --name sata --add sata --portcount 2"}) {
    ASSERT_EQ(vbm(c).status, 0) << c;
  }
  write_file("iso.iso", std::string(65536, '\0'));
  ASSERT_EQ(vbm("storageattach l --storagectl sata --port 0 --device 0 "
                "--type dvddrive --medium \"" +
                slot + "/iso.iso\"")
                .status,
            0);
  const std::string info = listing("l");
  // Each row is a pair of neighbouring lines. `first` may be just the start of its line, as with
  // the ImageUUID key, whose value is left out. The 1M limit must appear as 1048576, which is 1024
  // * 1024.
  struct ROW {
    const char* first;
    const char* then;  // the line after
  } rows[] = {
      // NAT rules by name, not in the order added.
      {"Forwarding(0)=\"tcp_40000_80,tcp,127.0.0.1,40000,,80\"",
       "Forwarding(1)=\"zeta,tcp,,2000,,20\""},
      {"\"sata-ImageUUID-0-0\"", "\"sata-tempeject-0-0\"=\"off\""},
      {"\"sata-tempeject-0-0\"=\"off\"", "\"sata-IsEjected-0-0\"=\"off\""},
      {"\"sata-discard-0-0\"=\"off\"", "\"sata-1-0\"=\"none\""},
      {"\"Hard Disk Controller-discard-0-0\"=\"off\"",
       "\"Hard Disk Controller-0-1\"=\"none\""},
      {"xhci=\"off\"", "BandwidthGroup0=\"g\",Network,1048576"},
      {"BandwidthGroup0=\"g\",Network,1048576",
       "SharedFolderNameMachineMapping1=\"shared\""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.first);
    // The newline in front ties the match to the start of a line, so `at` points at that newline.
    // Searching from at + 1 steps over it and finds the end of the matched line; the following
    // line starts one further.
    size_t at = info.find("\n" + std::string(row.first));
    ASSERT_NE(at, std::string::npos) << info;
    size_t next = info.find('\n', at + 1);
    EXPECT_EQ(info.compare(next + 1, strlen(row.then), row.then), 0) << info;
  }
  // Milliseconds: the last six of the nine digits are 0.
  const std::string when = mr_value(info, "VMStateChangeTime");
  // Date and time take 19 characters, the point 1 and the fraction 9, which makes 29. Index 23 is
  // therefore the first digit after the milliseconds.
  ASSERT_EQ(when.size(), 29u) << when;
  EXPECT_EQ(when.substr(23), "000000");
}

TEST_F(RELEASE_70_TEST, DiskServesTwoMachinesButOneSlotOfEach) {
  make_vm("a");
  make_vm("b");
  write_file("d.vdi", "disk");
  // Ends in "--port " so that each call only appends the port number.
  const std::string attach =
      " --storagectl \"Hard Disk Controller\" --device 0 --type hdd "
      "--setuuid \"\" --medium \"" +
      slot + "/d.vdi\" --port ";
  ASSERT_EQ(vbm("storageattach a" + attach + "1").status, 0);
  ASSERT_EQ(vbm("storageattach b" + attach + "1").status, 0);
  const std::string info = vbm("showhdinfo \"" + slot + "/d.vdi\"").output;
  EXPECT_NE(info.find("In use by VMs:  a (UUID: "), std::string::npos) << info;
  // The second machine gets a line of its own, padded with spaces to stand under the first name.
  EXPECT_NE(info.find("                b (UUID: "), std::string::npos) << info;
  // The disk already sits on port 1 of b. Another port of the same machine is refused, although
  // another machine could share the disk.
  RUN_RESULT twice = vbm("storageattach b" + attach + "0");
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.output.find("VBoxManage: error: Medium '" + slot +
                              "/d.vdi' is already attached to this virtual "
                              "machine\nVBoxManage: error: Details: code "
                              "VBOX_E_OBJECT_IN_USE (0x80bb000c)"),
            std::string::npos)
      << twice.output;
}

TEST_F(RELEASE_70_TEST, HardDiskListShowsTheVdiCapacity) {
  make_vm("h");
  // A VDI header saying 4 MiB.
  std::string vdi(512, '\0');
  const unsigned char sig[] = {0x7f, 0x10, 0xda, 0xbe};
  // The bytes are unsigned because 0xda and 0xbe do not fit a signed char, hence the cast. The
  // length is given explicitly, as the array has no terminating zero.
  vdi.replace(64, 4, reinterpret_cast<const char*>(sig), 4);
  // The third byte of a little-endian number counts 65536 each, so 0x40 (64) gives 64 * 65536 =
  // 4194304 bytes, the 4 MBytes expected below.
  vdi[368 + 2] = 0x40;  // 0x400000 bytes, little-endian
  write_file("d.vdi", vdi);
  ASSERT_EQ(vbm("storageattach h --storagectl \"Hard Disk Controller\" "
                "--port 1 --device 0 --type hdd --medium \"" +
                slot + "/d.vdi\"")
                .status,
            0);
  const std::string list = vbm("list hdds").output;
  // Matched as one block from the Location line to the closing blank line, so the order of these
  // lines counts too.
  const std::string entry = "Location:       " + slot +
                            "/d.vdi\nStorage format: VDI\n"
                            "Capacity:       4 MBytes\n"
                            "Encryption:     disabled\n\n";
  EXPECT_NE(list.find(entry), std::string::npos) << list;
}

}  // namespace
}  // namespace vboxsim
