// The whole bring-up sequence against the simulator: each starting point of
// a task's slot, and where the sequence ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/vm/vboxmanage/sim_machine.h"
#include "util/files.h"
#include "vm/quote_arg.h"

namespace {

class BRING_UP_TEST : public SIM_MACHINE_TEST {
 protected:
  void SetUp() override {
    SIM_MACHINE_TEST::SetUp();
    write_file("vm_image.vdi", std::string(4096, '\0'));  // an idle guest
  }

  // The controller as the driver prepares it before bring_up_vm.
  void prepare(vboxmanage::VBOX_VM& c) {
    c.vm_base_name = vm.vm_base_name;
    c.vm_base_description = "job_result_0";
    c.os_name = "Linux26";
    c.memory_size_mb = 64;
    c.cpu_count_text = "1";
    c.disk_file = "vm_image.vdi";
    ASSERT_EQ(c.prepare_host_environment(), 0);
  }

  // Registers a machine named `name` holding the job's disk on the
  // controller keldrun gives its VMs, directly.
  std::string make_machine_holding_disk(const std::string& name) {
    vboxmanage("createvm --name " + quoted(name) + " --basefolder " +
               quoted(slot) + " --register");
    vboxmanage("storagectl " + quoted(name) +
               " --name \"Hard Disk Controller\" --add \"ide\"");
    vboxmanage("storageattach " + quoted(name) +
               " --storagectl \"Hard Disk Controller\" --port 0 --device 0"
               " --type hdd"
               " --medium " +
               quoted(slot + "/vm_image.vdi"));
    std::string info =
        vboxmanage("showvminfo " + quoted(name) + " --machinereadable");
    size_t at = info.find("UUID=\"");
    return at == std::string::npos ? "" : info.substr(at + 6, 36);
  }

  // How often the simulator was asked for the VM's state (the state poll
  // is not traced, so only the simulator's own command log shows it).
  size_t state_queries() {
    std::string log = read_file(vbox_home + "/vboxsim-commands.log");
    size_t n = 0;
    for (size_t at = 0; (at = log.find("showvminfo", at)) != std::string::npos;
         at++) {
      n++;
    }
    return n;
  }

  bool replay_has(const std::string& words) const {
    return replay().find(words) != std::string::npos;
  }
};

}  // namespace

TEST_F(BRING_UP_TEST, UnknownVmIsCreatedAndStarted) {
  vboxmanage::VBOX_VM c;
  prepare(c);
  ASSERT_EQ(c.bring_up_vm(false), 0);
  EXPECT_TRUE(replay_has("createvm --name \"" + vm.vm_base_name + "\""));
  EXPECT_TRUE(replay_has("startvm \"" + vm.vm_base_name + "\""));
  EXPECT_EQ(wait_for_info("VMState", "running", 10), "running");
  EXPECT_GT(c.vm_process_id, 0);
  // Every line is in the quoting form, so none needs the shell.
  std::string lines = replay();
  for (size_t start = 0, end;
       (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> args;
    EXPECT_TRUE(split_command_line(lines.substr(start, end - start), args))
        << lines.substr(start, end - start);
  }
}

TEST_F(BRING_UP_TEST, SettingsFileLeftBehindIsRegisteredFromIt) {
  vboxmanage("createvm --name " + quoted(vm.vm_base_name) + " --basefolder " +
             quoted(slot) + " --register");
  vboxmanage("unregistervm " + quoted(vm.vm_base_name));
  vboxmanage::VBOX_VM c;
  prepare(c);
  ASSERT_EQ(c.bring_up_vm(false), 0);
  EXPECT_TRUE(replay_has("registervm"));
  EXPECT_FALSE(replay_has("createvm"));
  EXPECT_EQ(wait_for_info("VMState", "running", 10), "running");
}

TEST_F(BRING_UP_TEST, StaleVmHoldingTheDiskIsRemovedByUuid) {
  std::string uuid = make_machine_holding_disk("orvik_stale");
  ASSERT_EQ(uuid.size(), 36u);
  vboxmanage::VBOX_VM c;
  prepare(c);
  ASSERT_EQ(c.bring_up_vm(false), 0);
  EXPECT_TRUE(replay_has("unregistervm \"" + uuid + "\""));
  EXPECT_TRUE(path_exists("vm_image.vdi"));  // the image is kept
  EXPECT_EQ(vboxmanage("list vms").find("orvik_stale"), std::string::npos);
  EXPECT_EQ(wait_for_info("VMState", "running", 10), "running");
}

TEST_F(BRING_UP_TEST, DiskRegisteredToNoVmIsClosed) {
  vboxmanage("showhdinfo " + quoted(slot + "/vm_image.vdi"));
  vboxmanage::VBOX_VM c;
  prepare(c);
  ASSERT_EQ(c.bring_up_vm(false), 0);
  EXPECT_TRUE(replay_has("closemedium"));
  EXPECT_TRUE(path_exists("vm_image.vdi"));
  EXPECT_EQ(wait_for_info("VMState", "running", 10), "running");
}

TEST_F(BRING_UP_TEST, RunningVmIsPoweredOffFirst) {
  vboxmanage::VBOX_VM first;
  prepare(first);
  ASSERT_EQ(first.bring_up_vm(false), 0);
  write_file("vbox_replay.txt", "");
  vboxmanage::VBOX_VM again;
  prepare(again);
  ASSERT_EQ(again.bring_up_vm(false), 0);
  std::string r = replay();
  size_t off = r.find("controlvm \"" + vm.vm_base_name + "\" poweroff");
  size_t start = r.find("startvm");
  ASSERT_NE(off, std::string::npos) << r;
  EXPECT_LT(off, start);
  EXPECT_EQ(wait_for_info("VMState", "running", 10), "running");
}

// An earlier run's VM in guru meditation still holds the session: it is
// powered off before the start, which it would otherwise block.
TEST_F(BRING_UP_TEST, VmLeftInGuruMeditationIsPoweredOffFirst) {
  write_rules("vm crash_after=0.2 kind=gurumeditation\n");
  vboxmanage::VBOX_VM first;
  prepare(first);
  ASSERT_EQ(first.bring_up_vm(false), 0);
  ASSERT_EQ(wait_for_info("VMState", "gurumeditation", 10), "gurumeditation");
  write_file("vbox_replay.txt", "");
  vboxmanage::VBOX_VM again;
  prepare(again);
  EXPECT_EQ(again.bring_up_vm(false), 0);
  std::string r = replay();
  size_t off = r.find("controlvm \"" + vm.vm_base_name + "\" poweroff");
  ASSERT_NE(off, std::string::npos) << r;
  EXPECT_LT(off, r.find("startvm"));
}

TEST_F(BRING_UP_TEST, RunningVmThatWillNotStopGives149) {
  // No process id in the log and poweroff ignored: after the five-minute
  // wait the VM is still up and cannot be killed.
  write_rules("vm ignore=poweroff\nvm no_pid_line\n");
  make_machine_holding_disk(vm.vm_base_name);
  vboxmanage("startvm " + quoted(vm.vm_base_name) + " --type headless");
  ASSERT_EQ(wait_for_info("VMState", "running", 10), "running");
  vboxmanage::VBOX_VM c;
  prepare(c);
  MANUAL_CLOCK clock;
  EXPECT_EQ(c.bring_up_vm(false), -149);
  EXPECT_FALSE(replay_has("startvm"));
}

TEST_F(BRING_UP_TEST, EndsEarlyWhenAskedTo) {
  struct ROW {
    const char* what;
    bool register_only;
    bool (*client_wants_stop)();
    int result;
  };
  const ROW rows[] = {{"register only", true, nullptr, -108},
                      {"client wants the task stopped before the start", false,
                       [] { return true; }, RESULT_CLIENT_STOP}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    vboxmanage("vboxsim-cleanup");
    vboxmanage("unregistervm " + quoted(vm.vm_base_name) + " --delete");
    write_file("vm_image.vdi", std::string(4096, '\0'));  // --delete took it
    write_file("vbox_replay.txt", "");
    unlink((vbox_home + "/vboxsim-commands.log").c_str());
    vboxmanage::VBOX_VM c;
    prepare(c);
    c.stop_after_registration = row.register_only;
    c.client_wants_stop = row.client_wants_stop;
    EXPECT_EQ(c.bring_up_vm(false), row.result);
    EXPECT_TRUE(replay_has("createvm"));
    EXPECT_FALSE(replay_has("startvm"));
    // Registration only stops before the state is even polled: the one
    // query is the registration check.
    if (row.register_only) {
      EXPECT_EQ(state_queries(), 1u);
    } else {
      EXPECT_GE(state_queries(), 2u);
    }
  }
}
