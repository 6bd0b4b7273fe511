// What the real tool refuses: changes to a machine with a session, unknown
// machines and media, media in use, unknown options per version.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

// Each test builds its machines with make_vm, runs commands through vbm and judges them by exit
// status and by the merged output. Most tests walk a table of rows against one machine, so a row
// meets whatever the accepted rows before it have changed, and moving rows can change their
// result. The version tests choose the release by setting VBOXSIM_VERSION in this process, which
// the next vbm call passes on to its child. Tests that need a live session begin with
// start_running and then wait for the state they want.
class REFUSALS_TEST : public SIM_TEST {
 protected:
  // Returns as soon as startvm does, which may be before the machine is running. A failed ASSERT
  // leaves only this helper, not the calling test, so callers check the state themselves.
  void start_running(const std::string& vm) {
    make_vm(vm);
    ASSERT_EQ(vbm("startvm " + dq(vm) + " --type headless").status, 0);
  }
};

TEST_F(REFUSALS_TEST, SessionHolderRefusesChanges) {
  setenv("VBOXSIM_START_DELAY", "0.8", 1);  // time to try while starting
  start_running("busy");
  write_file("other.vdi", "disk");
  // The same six commands run in each of the three states, 18 calls in all. That works only
  // because a refusal changes nothing: were unregistervm accepted once, there would be no machine
  // left for the next state.
  const char* commands[] = {
      "modifyvm \"busy\" --cableconnected1 off ",
      "modifyvm \"busy\" --nicspeed1 512 ",
      "storagectl \"busy\" --name \"Hard Disk Controller\" --remove ",
      "storageattach \"busy\" --storagectl \"Hard Disk Controller\" --port 1 "
      "--device 0 --type hdd --medium \"other.vdi\" ",
      "sharedfolder add \"busy\" --name \"shared\" --hostpath \"/tmp\"",
      "unregistervm \"busy\" --delete ",
  };
  // The states stand in the order the machine passes through them, and each pass moves it one step
  // on. The loop variable is a std::string, so == compares text and the + in the trace joins
  // strings.
  for (const std::string states : {"starting", "running", "paused"}) {
    if (states == "running") {
      ASSERT_EQ(wait_state("busy", "running"), "running");
    }
    if (states == "paused") {
      ASSERT_EQ(vbm("controlvm \"busy\" pause").status, 0);
    }
    // Proves the machine is in the state named by this pass. Without it, a start that finished
    // early would let the "starting" pass test a running machine unnoticed.
    ASSERT_EQ(state("busy"), states);
    for (const char* cmd : commands) {
      SCOPED_TRACE(states + ": " + cmd);
      RUN_RESULT r = vbm(cmd);
      EXPECT_NE(r.output.find("VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.status, 1);
    }
  }
  // An error message alone does not show that nothing was written, so the listing is read too: the
  // cable is still on and no folder mapping was added.
  std::string info = vbm("showvminfo \"busy\" --machinereadable").output;
  EXPECT_EQ(mr_value(info, "cableconnected1"), "on");
  EXPECT_EQ(mr_value(info, "SharedFolderNameMachineMapping1"), "");
}

// The counterpart of the test above: the session holder takes live changes through controlvm, and
// a shared folder once it is marked --transient. The link state set here shows up as
// cableconnected1, the setting modifyvm may not touch meanwhile, and the folder is listed under a
// Transient key instead of a Machine one.
TEST_F(REFUSALS_TEST, RunningVmTakesControlvmAndTransientFolders) {
  start_running("live");
  ASSERT_EQ(wait_state("live", "running"), "running");
  EXPECT_EQ(vbm("controlvm \"live\" setlinkstate1 off").status, 0);
  EXPECT_EQ(vbm("controlvm \"live\" cpuexecutioncap 40 ").status, 0);
  EXPECT_EQ(vbm("sharedfolder add \"live\" --name \"t\" --hostpath \"/tmp\" "
                "--transient")
                .status,
            0);
  std::string info = vbm("showvminfo \"live\" --machinereadable").output;
  EXPECT_EQ(mr_value(info, "cableconnected1"), "off");
  // This value is printed without quotes, so it is searched for as a line instead of through
  // mr_value. The newlines on both sides keep 40 from matching a longer number or the tail of
  // another key.
  EXPECT_EQ(info.find("\ncpuexecutioncap=40\n") != std::string::npos, true);
  EXPECT_EQ(mr_value(info, "SharedFolderNameTransientMapping1"), "t");
  // Starting a machine that already has a session is refused with the same code as changing it.
  RUN_RESULT again = vbm("startvm \"live\" --type headless");
  EXPECT_NE(again.output.find("(0x80bb0007)"), std::string::npos);
}

TEST_F(REFUSALS_TEST, UnknownVmsAndMedia) {
  make_vm("known");
  write_file("attached.vdi", "disk");
  ASSERT_EQ(vbm("storageattach \"known\" --storagectl \"Hard Disk Controller\" "
                "--port 1 --device 0 --type hdd --medium \"attached.vdi\" ")
                .status,
            0);
  // The code depends on how the thing was looked up. An unknown machine or a medium given by UUID
  // is "not found", while a medium given by path is a file error. The last row names a machine
  // that exists but was never started, and expects a plain sentence instead of a code.
  struct ROW {
    const char* cmd;
    const char* want;
  } rows[] = {
      {"showvminfo \"ghost\" --machinereadable ",
       "VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"},
      {"modifyvm \"ghost\" --memory 64 ",
       "VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"},
      {"controlvm \"ghost\" poweroff", "VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"},
      {"showhdinfo \"missing.vdi\" ", "VBOX_E_FILE_ERROR (0x80bb0004)"},
      {"showhdinfo \"01234567-89ab-4cde-8f01-23456789abcd\" ",
       "VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"},
      {"closemedium disk \"missing.vdi\" ", "VBOX_E_FILE_ERROR (0x80bb0004)"},
      {"storageattach \"known\" --storagectl \"Hard Disk Controller\" --port 1 "
       "--device 1 --type hdd --medium \"missing.vdi\" ",
       "VBOX_E_FILE_ERROR (0x80bb0004)"},
      {"closemedium disk \"attached.vdi\" ",
       "VBOX_E_OBJECT_IN_USE (0x80bb000c)"},
      {"controlvm \"known\" pause", "is not currently running"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cmd);
    RUN_RESULT r = vbm(row.cmd);
    EXPECT_NE(r.output.find(row.want), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 1);
  }
  // The refused closemedium row must have left the disk registered and attached, so it still names
  // its machine.
  EXPECT_NE(vbm("showhdinfo \"attached.vdi\" ")
                .output.find("In use by VMs:  known (UUID: "),
            std::string::npos);
}

// Rows sit on both sides of a change. --sataportcount is taken by 4.2.18 and refused by 4.3.0,
// where --portcount replaces it; --clipboard works in 6.0.4, is missing in 6.1.2 and is back in
// 6.1.4. The first row really creates controller "S", yet the next two, which reuse the name, must
// fail on the option and not on the duplicate.
TEST_F(REFUSALS_TEST, OptionsFollowTheVersionMatrix) {
  make_vm("m");
  struct ROW {
    const char* version;
    const char* cmd;
    bool accepted;
  } rows[] = {
      {"4.2.18",
       "storagectl \"m\" --name \"S\" --add \"sata\" --sataportcount 3", true},
      {"4.3.0",
       "storagectl \"m\" --name \"S\" --add \"sata\" --sataportcount 3", false},
      {"7.2.4",
       "storagectl \"m\" --name \"S\" --add \"sata\" --sataportcount 3", false},
      {"4.2.18", "storagectl \"m\" --name \"T\" --add \"sata\" --portcount 3",
       false},
      {"4.3.0", "storagectl \"m\" --name \"T\" --add \"sata\" --portcount 3",
       true},
      {"6.0.4", "modifyvm \"m\" --clipboard disabled ", true},
      {"6.1.2", "modifyvm \"m\" --clipboard disabled ", false},
      {"6.1.4", "modifyvm \"m\" --clipboard disabled ", true},
      {"6.1.40", "modifyvm \"m\" --vrde-address 127.0.0.1 ", false},
      {"7.0.0", "modifyvm \"m\" --vrde-address 127.0.0.1 ", true},
      {"4.2.16", "modifyvm \"m\" --description \"d\" ", false},
      {"4.3.2", "modifyvm \"m\" --description \"d\" ", true},
      {"7.2.4", "modifyvm \"m\" --nicbandwidthgroup1 none --x ", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.cmd);
    // Only the version changes between rows; the machine stays, so each release reads settings
    // that another may have written.
    setenv("VBOXSIM_VERSION", row.version, 1);
    RUN_RESULT r = vbm(row.cmd);
    if (row.accepted) {
      EXPECT_EQ(r.status, 0) << r.output;
      continue;
    }
    // An unknown option is turned down while the command line is parsed, so no result code such as
    // "(0x80070057)" may appear. One here would mean the command got as far as the machine.
    EXPECT_EQ(r.output.find("(0x"), std::string::npos);
    // 4.x prints its own syntax error form, checked below.
    if (row.version[0] == '4') {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.output.find("\nSyntax error: Unknown option: --"),
                std::string::npos)
          << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the text, with no usage before it.
    EXPECT_EQ(r.output.rfind("VBoxManage: error: Unknown option: --", 0), 0u)
        << r.output;
  }
}

TEST_F(REFUSALS_TEST, SyntaxErrorsBefore50PrintTheUsageWithoutTheErrorLine) {
  make_vm("m");
  // Three kinds of syntax error are covered: an unknown option, a missing argument and an unknown
  // subcommand. The 4.x rows exit with 1 and print the usage first; from 5.0.24 on the status is 2
  // and the error line stands alone.
  struct ROW {
    const char* version;
    const char* cmd;
    int status;
    const char* output;
  } rows[] = {
      {"4.3.30", "modifyvm \"m\" --bogus 1 ", 1,
       "Usage:\n\nVBoxManage modifyvm <uuid|vmname> [options]\n\n"
       "Syntax error: Unknown option: --bogus\n"},
      {"4.3.30", "showhdinfo ", 1,
       "Usage:\n\nVBoxManage showhdinfo <uuid|vmname> [options]\n\n"
       "Syntax error: Incorrect number of parameters\n"},
      {"4.2.18", "snapshot \"m\" frobnicate ", 1,
       "Usage:\n\nVBoxManage snapshot <uuid|vmname> [options]\n\n"
       "Syntax error: Invalid parameter 'frobnicate'\n"},
      {"5.0.24", "modifyvm \"m\" --bogus 1 ", 2,
       "VBoxManage: error: Unknown option: --bogus\n"},
      {"7.2.4", "showhdinfo ", 2,
       "VBoxManage: error: Incorrect number of parameters\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.cmd);
    setenv("VBOXSIM_VERSION", row.version, 1);
    RUN_RESULT r = vbm(row.cmd);
    EXPECT_EQ(r.status, row.status);
    // The whole output is compared, so an extra line or a missing blank one fails as well.
    EXPECT_EQ(r.output, row.output);
  }
}

// The machine's ranges, the NAT engine's duplicates and a bandwidth group
// still in use, each in VirtualBox's own words (a Context line follows).
TEST_F(REFUSALS_TEST, RangesDuplicateForwardsAndGroupsInUse) {
  // The Details line names the component that refused: the machine for memory and CPU counts, its
  // NAT engine for forwarding rules.
  const std::string kMachine =
      "VBoxManage: error: Details: code NS_ERROR_INVALID_ARG (0x80070057), "
      "component SessionMachine, interface IMachine, callee nsISupports\n";
  const std::string kNat =
      "VBoxManage: error: Details: code NS_ERROR_INVALID_ARG (0x80070057), "
      "component NATEngineWrap, interface INATEngine, callee nsISupports\n";
  make_vm("m");
  // These three commands set up what later rows collide with: a rule "web" on TCP host port 8080,
  // and a group that network card 1 uses.
  ASSERT_EQ(vbm("modifyvm \"m\" --natpf1 \"web,tcp,,8080,,80\" ").status, 0);
  ASSERT_EQ(
      vbm("bandwidthctl \"m\" add \"m_net\" --type network --limit 1K").status,
      0);
  ASSERT_EQ(vbm("modifyvm \"m\" --nicbandwidthgroup1 \"m_net\" ").status, 0);
  // Each range is tried at both ends and one step outside: 3 and 2097153 MB fail where 4 and
  // 2097152 pass. A forward clashes when protocol, host IP and host port all match, so 8080 is
  // free again for UDP or for 127.0.0.1. The second "web" row uses the unused port 9090, so only
  // its name can be at fault.
  struct ROW {
    const char* cmd;
    std::string refusal;  // "" when accepted
  } rows[] = {
      {"modifyvm \"m\" --memory 0 ",
       "VBoxManage: error: Invalid RAM size: 0 MB (must be in range [4, "
       "2097152] MB)\n" +
           kMachine},
      {"modifyvm \"m\" --memory 3 ",
       "VBoxManage: error: Invalid RAM size: 3 MB (must be in range [4, "
       "2097152] MB)\n" +
           kMachine},
      {"modifyvm \"m\" --memory 2097153 ",
       "VBoxManage: error: Invalid RAM size: 2097153 MB (must be in range [4, "
       "2097152] MB)\n" +
           kMachine},
      {"modifyvm \"m\" --memory 4 ", ""},
      {"modifyvm \"m\" --memory 2097152 ", ""},
      {"modifyvm \"m\" --cpus 0 ",
       "VBoxManage: error: Invalid virtual CPU count: 0 (must be in range [1, "
       "64])\n" +
           kMachine},
      {"modifyvm \"m\" --cpus 65 ",
       "VBoxManage: error: Invalid virtual CPU count: 65 (must be in range [1, "
       "64])\n" +
           kMachine},
      {"modifyvm \"m\" --cpus 1 ", ""},
      {"modifyvm \"m\" --cpus 64 ", ""},
      {"modifyvm \"m\" --natpf1 \"other,tcp,,8080,,81\" ",
       "VBoxManage: error: A NAT rule for this host port and this host IP "
       "already exists\n" +
           kNat},
      // The port is compared as a number, the protocol in any case.
      {"modifyvm \"m\" --natpf1 \"other,TCP,,08080,,81\" ",
       "VBoxManage: error: A NAT rule for this host port and this host IP "
       "already exists\n" +
           kNat},
      {"modifyvm \"m\" --natpf1 \"web,tcp,,9090,,80\" ",
       "VBoxManage: error: A NAT rule of this name already exists\n" + kNat},
      {"modifyvm \"m\" --natpf1 \"dns,udp,,8080,,53\" ", ""},
      {"modifyvm \"m\" --natpf1 \"local,tcp,127.0.0.1,8080,,80\" ", ""},
      {"bandwidthctl \"m\" remove \"m_net\" ",
       "VBoxManage: error: The bandwidth group 'm_net' is still in use\n"
       "VBoxManage: error: Details: code VBOX_E_OBJECT_IN_USE (0x80bb000c), "
       "component BandwidthControlWrap, interface IBandwidthControl, callee "
       "nsISupports\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cmd);
    RUN_RESULT r = vbm(row.cmd);
    if (row.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output, "");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // Compares just the beginning, since the Context line follows. If the output is shorter than
    // the refusal, substr returns what there is and the comparison fails with the text shown.
    EXPECT_EQ(r.output.substr(0, row.refusal.size()), row.refusal) << r.output;
    // The search starts where the refusal ends, so the Context line has to come after it.
    EXPECT_NE(r.output.find("VBoxManage: error: Context: ", row.refusal.size()),
              std::string::npos)
        << r.output;
  }
  // The last accepted memory and CPU rows set the upper limits, and these must be the stored
  // values.
  std::string info = vbm("showvminfo \"m\" --machinereadable").output;
  EXPECT_NE(info.find("\nmemory=2097152\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\ncpus=64\n"), std::string::npos) << info;
  // Once no card names it, the group goes.
  ASSERT_EQ(vbm("modifyvm \"m\" --nicbandwidthgroup1 none ").status, 0);
  EXPECT_EQ(vbm("bandwidthctl \"m\" remove \"m_net\" ").status, 0);
  EXPECT_EQ(vbm("bandwidthctl \"m\" list --machinereadable").output, "");
}

// The front end's own line for a cap it cannot read, then the machine's
// refusal of the 0 it sends instead.
TEST_F(REFUSALS_TEST, CpuCapOutsideItsRange) {
  // Follows the front end's line for "101" and "x", because 0 is then sent to the machine. A
  // literal "0" can be read, so it brings this text alone.
  const std::string kZero =
      "VBoxManage: error: Invalid CPU execution cap value: 0 (must be in "
      "range [1, 100])\n"
      "VBoxManage: error: Details: code NS_ERROR_INVALID_ARG (0x80070057), "
      "component MachineWrap, interface IMachine, callee nsISupports\n";
  start_running("capped");
  ASSERT_EQ(wait_state("capped", "running"), "running");
  const struct {
    const char* value;
    std::string refusal;
  } rows[] = {
      {"101",
       "VBoxManage: error: Invalid ExecutionCap number '101'.\n" + kZero},
      {"x", "VBoxManage: error: Invalid ExecutionCap number 'x'.\n" + kZero},
      {"0", kZero},
      {"100", ""},
      {"1", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    RUN_RESULT r =
        vbm(std::string("controlvm \"capped\" cpuexecutioncap ") + row.value);
    EXPECT_EQ(r.status, row.refusal.empty() ? 0 : 1) << r.output;
    // For an accepted value the refusal is empty and this compares "" with "", which proves
    // nothing; the check below covers that case.
    EXPECT_EQ(r.output.substr(0, row.refusal.size()), row.refusal) << r.output;
    if (row.refusal.empty()) {
      EXPECT_EQ(r.output, "");
    }
  }
  // The rows end with 100 and then 1, so a cap of 1 shows that the last accepted value was stored.
  EXPECT_NE(vbm("showvminfo \"capped\" --machinereadable")
                .output.find("\ncpuexecutioncap=1\n"),
            std::string::npos);
}

// A group added without --limit has no cap; 7.0 quotes its name in the
// machine-readable line. From 6.1 "--hwvirtex off" is taken and ignored.
TEST_F(REFUSALS_TEST, GroupsWithoutLimitAndAccelerationSwitchPerVersion) {
  // The missing cap is printed as the largest signed 64-bit number.
  const struct {
    const char* version;
    const char* group_line;
    const char* hwvirtex;
  } rows[] = {
      {"7.0.0", "BandwidthGroup0=\"g\",Network,9223372036854775807\n", "on"},
      {"6.1.0", "BandwidthGroup0=g,Network,9223372036854775807\n", "on"},
      {"6.0.24", "BandwidthGroup0=g,Network,9223372036854775807\n", "off"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    setenv("VBOXSIM_VERSION", row.version, 1);
    // Every row gets a machine of its own, v0 to v2, created under that row's version. The group
    // "g" can then be added afresh and hwvirtex is not carried over from the row before.
    const std::string vm = "v" + std::to_string(n++);
    make_vm(vm);
    ASSERT_EQ(
        vbm("bandwidthctl " + dq(vm) + " add \"g\" --type network").status, 0);
    // Succeeds in all three versions, so the exit status cannot tell whether the switch was
    // obeyed. The hwvirtex value in the listing does: "off" for 6.0.24, "on" for the other two.
    ASSERT_EQ(vbm("modifyvm " + dq(vm) + " --hwvirtex off ").status, 0);
    EXPECT_EQ(vbm("bandwidthctl " + dq(vm) + " list --machinereadable").output,
              row.group_line);
    std::string info =
        vbm("showvminfo " + dq(vm) + " --machinereadable").output;
    EXPECT_NE(info.find(row.group_line), std::string::npos) << info;
    EXPECT_EQ(mr_value(info, "hwvirtex"), row.hwvirtex);
  }
}

// Tries the two neighbouring releases around the change. Comparing the full output also shows that
// the command prints nothing besides the warning.
TEST_F(REFUSALS_TEST, AudioIsDeprecatedFrom706) {
  make_vm("a");
  setenv("VBOXSIM_VERSION", "7.0.6", 1);
  EXPECT_EQ(vbm("modifyvm \"a\" --audio none ").output,
            "Warning: --audio is deprecated and will be removed soon. Use "
            "--audio-driver instead!\n");
  setenv("VBOXSIM_VERSION", "7.0.4", 1);
  EXPECT_EQ(vbm("modifyvm \"a\" --audio none ").output, "");
}

}  // namespace

}  // namespace vboxsim
