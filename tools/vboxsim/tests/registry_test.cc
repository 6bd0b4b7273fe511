// The registry: its text form, the settings file round trip, the lock
// around concurrent changes, and arguments that arrive intact.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "tools/vboxsim/registry.h"
#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

// Works on the structures in memory, without running a command. Comparing two serialized texts
// covers whatever the text form carries, but a field missing from both would go unnoticed, so a
// few values are also checked directly.
TEST(REGISTRY_TEXT, RoundTripKeepsEveryField) {
  REGISTRY reg;
  VM_RECORD vm;
  vm.uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
  // Tabs and newlines have a meaning in the text form, as the short literal at the end of this
  // test shows, so a name holding them survives only if it is escaped.
  vm.name = "tab\there \"quoted\"\\ and\nnewline";
  vm.settings_file = "/slot/x/x.vbox";
  vm.state = "saved";
  vm.settings["cpuexecutioncap"] = "40";
  vm.forwards = {"tcp_2200_22,tcp,127.0.0.1,2200,,22"};
  vm.controllers.push_back(
      {"Hard Disk Controller", "sata", "IntelAhci", 3, "off", "on"});
  vm.attachments.push_back({"Hard Disk Controller", 1, 0, "hdd", "m-uuid"});
  vm.shared_folders.push_back({"shared", "/slot/shared", true, false, true});
  vm.bandwidth_groups.push_back({"x_net", "network", 1024});
  vm.snapshots.push_back({"s-uuid", "orvik_600", "two\nlines", "", 12.5, true});
  vm.current_snapshot = "s-uuid";
  // 1LL << 40 is 1099511627776, too large for 32 bits, so a counter narrowed on the way would
  // show.
  vm.rx_bytes = 1LL << 40;
  reg.vms.push_back(vm);
  reg.media.push_back({"m-uuid", "/slot/disk with space.vdi", "hdd", "VDI"});

  REGISTRY back;
  ASSERT_EQ(parse_registry(serialize_registry(reg), &back), 0);
  EXPECT_EQ(serialize_registry(back), serialize_registry(reg));
  ASSERT_EQ(back.vms.size(), 1u);
  EXPECT_EQ(back.vms[0].name, vm.name);
  EXPECT_EQ(back.vms[0].snapshots[0].description, "two\nlines");
  EXPECT_EQ(back.vms[0].rx_bytes, 1LL << 40);
  EXPECT_EQ(back.media[0].path, "/slot/disk with space.vdi");
  // A text that stops right after a vm's uuid has to be reported with a non-zero result. This
  // comes last because it parses into the same object that the checks above read.
  EXPECT_NE(parse_registry("vboxsim-registry\t1\nvm\nuuid\tx\n", &back), 0);
}

using REGISTRY_TEST = SIM_TEST;

// Takes a machine out of the registry and brings it back from its settings file alone, then
// compares the two listings. It ends by deleting the machine and checking which files remain.
TEST_F(REGISTRY_TEST, SettingsFileCarriesTheVmThroughRegistration) {
  make_vm("round trip");
  write_file("shared-dir", "");
  // The rule is given with an empty name. The listing must later show it as tcp_2200_22, built
  // from protocol, host port and guest port.
  ASSERT_EQ(vbm("modifyvm \"round trip\" --memory 512 --cpus 2 "
                "--natpf1 \",tcp,127.0.0.1,2200,,22\" ")
                .status,
            0);
  ASSERT_EQ(vbm("sharedfolder add \"round trip\" --name \"shared\" "
                "--hostpath " +
                dq(slot + "/shared"))
                .status,
            0);
  ASSERT_EQ(vbm("bandwidthctl \"round trip\" add \"rt_net\" --type network "
                "--limit 1024G ")
                .status,
            0);
  std::string before =
      vbm("showvminfo \"round trip\" --machinereadable ").output;
  std::string file = slot + "/round trip/round trip.vbox";
  ASSERT_FALSE(read_file(file).empty());
  EXPECT_EQ(access((slot + "/round trip/Logs").c_str(), F_OK), 0);

  // Without --delete the settings file stays on disk, and registervm below depends on it.
  ASSERT_EQ(vbm("unregistervm \"round trip\" ").status, 0);
  EXPECT_NE(vbm("showvminfo \"round trip\" --machinereadable ")
                .output.find("VBOX_E_OBJECT_NOT_FOUND"),
            std::string::npos);
  ASSERT_EQ(vbm("registervm " + dq(file) + " ").output, "");
  std::string after =
      vbm("showvminfo \"round trip\" --machinereadable ").output;
  // The listings are compared in two pieces, up to VMStateChangeTime and from monitorcount on.
  // What lies between, starting with the time of the last state change, is left out.
  EXPECT_EQ(after.substr(0, after.find("VMStateChangeTime")),
            before.substr(0, before.find("VMStateChangeTime")));
  EXPECT_EQ(after.substr(after.find("monitorcount")),
            before.substr(before.find("monitorcount")));
  EXPECT_EQ(mr_value(after, "Forwarding(0)"),
            "tcp_2200_22,tcp,127.0.0.1,2200,,22");
  EXPECT_NE(after.find("\nmemory=512\n"), std::string::npos);

  // The disk is detached first, as keldrun does, so it survives.
  ASSERT_EQ(vbm("storagectl \"round trip\" --name \"Hard Disk Controller\" "
                "--remove ")
                .status,
            0);
  // Deleting removes the machine's own folder. The image lies beside that folder in the slot and
  // is no longer attached, so it has to be there afterwards.
  RUN_RESULT del = vbm("unregistervm \"round trip\" --delete ");
  EXPECT_EQ(del.status, 0);
  EXPECT_NE(access((slot + "/round trip").c_str(), F_OK), 0);
  EXPECT_EQ(access((slot + "/round trip.img").c_str(), F_OK), 0);
  EXPECT_NE(read_file(home + "/VBoxSVC.log").find("'round trip'"),
            std::string::npos);
}

// Eight processes change one machine at once. Each change reads the registry, adds a rule and
// writes it back, so without the lock a late writer could overwrite another's rule.
TEST_F(REGISTRY_TEST, ConcurrentChangesAreAllKept) {
  make_vm("busy");
  const int kWriters = 8;
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // Names r0 to r7 and host ports 3000 to 3007 keep the rules distinct, so none can be refused
      // as a duplicate.
      std::string cmd = "VBoxManage -q modifyvm \"busy\" --natpf1 \"r" +
                        std::to_string(i) + ",tcp,," +
                        std::to_string(3000 + i) + ",,22\" >/dev/null 2>&1";
      // _exit ends the child without running the exit handlers or flushing the buffers it
      // inherited from the test process.
      _exit(system(cmd.c_str()) == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  // Every writer has to be finished before the listing is read, or a missing rule might just be a
  // late one.
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::string info = vbm("showvminfo \"busy\" --machinereadable ").output;
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_NE(info.find(",tcp,," + std::to_string(3000 + i) + ",,22\""),
              std::string::npos)
        << i;
  }
}

// The text holds the characters a shell treats specially inside double quotes. dq shields them, so
// the simulator should receive and list the text unchanged.
TEST_F(REGISTRY_TEST, ArgumentsArriveAndAreRecordedVerbatim) {
  make_vm("quotes");
  const std::string tricky = "a \"b\" $HOME `id` \\ end";
  ASSERT_EQ(vbm("modifyvm \"quotes\" --description " + dq(tricky) + " ").status,
            0);
  // Searches for the complete line because mr_value would stop at the quote before b.
  EXPECT_NE(vbm("showvminfo \"quotes\" --machinereadable")
                .output.find("\ndescription=\"" + tricky + "\"\n"),
            std::string::npos);
  // The log escapes quotes and backslashes but leaves $ and backticks as they are, so its form
  // differs from the one dq builds.
  std::string log = command_log();
  EXPECT_NE(log.find("\"-q\" \"modifyvm\" \"quotes\" \"--description\" "
                     "\"a \\\"b\\\" $HOME `id` \\\\ end\"\nstatus 0\n"),
            std::string::npos)
      << log;
}

// An entry holds the arguments, then the status, then the output with "| " before it. A failed
// command must be logged too.
TEST_F(REGISTRY_TEST, CommandLogRecordsTheAnswer) {
  vbm("showvminfo \"nobody\" --machinereadable ");
  std::string log = command_log();
  EXPECT_NE(log.find("\"showvminfo\" \"nobody\" \"--machinereadable\"\n"
                     "status 1\n"
                     "| VBoxManage: error: Could not find a registered machine "
                     "named 'nobody'\n"),
            std::string::npos)
      << log;
}

}  // namespace

}  // namespace vboxsim
