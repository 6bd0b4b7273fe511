// What the real tool refuses: changes to a machine with a session, unknown
// machines and media, media in use, unknown options per version.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

class REFUSALS_TEST : public SIM_TEST {
 protected:
  void start_running(const std::string& vm) {
    make_vm(vm);
    ASSERT_EQ(vbm("startvm " + dq(vm) + " --type headless").status, 0);
  }
};

TEST_F(REFUSALS_TEST, SessionHolderRefusesChanges) {
  setenv("VBOXSIM_START_DELAY", "0.8", 1);  // time to try while starting
  start_running("busy");
  write_file("other.vdi", "disk");
  const char* commands[] = {
      "modifyvm \"busy\" --cableconnected1 off ",
      "modifyvm \"busy\" --nicspeed1 512 ",
      "storagectl \"busy\" --name \"Hard Disk Controller\" --remove ",
      "storageattach \"busy\" --storagectl \"Hard Disk Controller\" --port 1 "
      "--device 0 --type hdd --medium \"other.vdi\" ",
      "sharedfolder add \"busy\" --name \"shared\" --hostpath \"/tmp\"",
      "unregistervm \"busy\" --delete ",
  };
  for (const std::string states : {"starting", "running", "paused"}) {
    if (states == "running") {
      ASSERT_EQ(wait_state("busy", "running"), "running");
    }
    if (states == "paused") {
      ASSERT_EQ(vbm("controlvm \"busy\" pause").status, 0);
    }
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
  std::string info = vbm("showvminfo \"busy\" --machinereadable").output;
  EXPECT_EQ(mr_value(info, "cableconnected1"), "on");
  EXPECT_EQ(mr_value(info, "SharedFolderNameMachineMapping1"), "");
}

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
  EXPECT_EQ(info.find("\ncpuexecutioncap=40\n") != std::string::npos, true);
  EXPECT_EQ(mr_value(info, "SharedFolderNameTransientMapping1"), "t");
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
  EXPECT_NE(vbm("showhdinfo \"attached.vdi\" ")
                .output.find("In use by VMs:  known (UUID: "),
            std::string::npos);
}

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
    setenv("VBOXSIM_VERSION", row.version, 1);
    RUN_RESULT r = vbm(row.cmd);
    if (row.accepted) {
      EXPECT_EQ(r.status, 0) << r.output;
      continue;
    }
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
    EXPECT_EQ(r.output.rfind("VBoxManage: error: Unknown option: --", 0), 0u)
        << r.output;
  }
}

TEST_F(REFUSALS_TEST, SyntaxErrorsBefore50PrintTheUsageWithoutTheErrorLine) {
  make_vm("m");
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
    EXPECT_EQ(r.output, row.output);
  }
}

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
