// The start-up of a job's VM as the client sees it: the real keldrun under
// the client simulator, VirtualBox simulated, each run in a fresh slot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "job/port_files.h"
#include "tests/e2e/sim_client.h"
#include "tests/support/keldrun_run.h"
#include "tests/support/state_file.h"
#include "util/files.h"

namespace {

// Writes a file in the guest's shared folder so the test can see it ran,
// then idles until the VM is stopped.
const char kGuest[] =
    "#!/bin/sh\n"
    "echo \"guest started\" >> \"$VBOXSIM_GUEST_LOG\"\n"
    "echo ran > \"$VBOXSIM_SHARED_SHARED/guest_ran\"\n"
    "echo 0 > \"$VBOXSIM_SHARED_SHARED/completed\"\n"
    "exec sleep 120\n";

const char kJob[] =
    "<vbox_job>\n"
    "  <os_name>Linux26_64</os_name>\n"
    "  <memory_size_mb>256</memory_size_mb>\n"
    "  <enable_network/>\n"
    "  <enable_shared_directory/>\n"
    "  <enable_remotedesktop/>\n"
    "  <pf_guest_port>80</pf_guest_port>\n"
    "  <completion_trigger_file>completed</completion_trigger_file>\n"
    "</vbox_job>\n";

class START_UP_TEST : public SIM_CLIENT_TEST {
 protected:
  void SetUp() override {
    SIM_CLIENT_TEST::SetUp();
    write_file("vm_image.vdi", kGuest);
    chmod("vm_image.vdi", 0755);
    linked = {"vm_image.vdi"};  // a copy would lose the execute bit
  }
  // Runs the job with the guest disk and the given extra slot files.
  RUN_RESULT run(const std::vector<std::string>& args = {},
                 const std::vector<std::string>& files = {}) {
    return run_keldrun(kJob, args, files);
  }
  // Runs a job of 3600 seconds whose state file holds 7200 elapsed.
  RUN_RESULT run_used_up() {
    write_file("vbox_checkpoint.xml", state_file_with(7200, 0));
    std::string job = kJob;
    job.insert(job.find("</vbox_job>"),
               "  <job_duration>3600</job_duration>\n");
    return run_keldrun(job, {}, {"vbox_checkpoint.xml"});
  }
  bool vm_registered() {
    return vboxmanage("list vms").find(vm_name) != std::string::npos;
  }
  bool disk_registered() {
    return vboxmanage("list hdds").find("vm_image.vdi") != std::string::npos;
  }
  bool logged(const std::string& text) {
    return log.find(text) != std::string::npos;
  }
  std::string quoted_vm() { return "\"" + vm_name + "\""; }
};

// A start that ends in a temporary exit: the client runs the task again
// later.
struct RETRY_ROW {
  const char* name;
  const char* rules;   // the simulator's
  const char* marker;  // orvik_temporary_exit
  const char* line;    // logged
  bool vm_made;        // the VM was built and stays for the next run
};

void PrintTo(const RETRY_ROW& row, std::ostream* os) { *os << row.name; }

class RETRIED_START_TEST : public START_UP_TEST,
                           public ::testing::WithParamInterface<RETRY_ROW> {};

}  // namespace

TEST_F(START_UP_TEST, FirstRunCreatesRegistersAndStartsTheVm) {
  // The guest marks that it ran, then completes: the loop ends the job.
  RUN_RESULT r = run();
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n");
  EXPECT_TRUE(r.segment_removed);

  int create = call_index("\"createvm\" \"--name\" " + quoted_vm());
  int attach = call_index("\"storageattach\" " + quoted_vm());
  int share = call_index("\"sharedfolder\" \"add\" " + quoted_vm());
  int start =
      call_index("\"startvm\" " + quoted_vm() + " \"--type\" \"headless\"");
  EXPECT_GE(create, 0);
  EXPECT_GT(attach, create);
  EXPECT_GT(share, attach);
  EXPECT_GT(start, share);
  EXPECT_LT(call_index("\"snapshot\" " + quoted_vm() + " \"restorecurrent\""),
            0);
  EXPECT_EQ(read_file("slot/shared/guest_ran"), "ran\n");
  EXPECT_TRUE(logged("): VM Completion File Detected.\n")) << log;
  EXPECT_TRUE(logged("): Reporting VM Process ID to ORVIK.\n")) << log;

  // The ports VM creation chose, in all three state files.
  const VBOX_CHECKPOINT state = read_state("slot/vbox_checkpoint.xml");
  const int web = state.webapi_port;
  const int desktop = state.remote_desktop_port;
  EXPECT_GT(web, 0);
  EXPECT_GT(desktop, 0);
  EXPECT_EQ(read_file("slot/vbox_webapi.xml"),
            port_file_text(kWebApiPortFile, web));
  EXPECT_EQ(read_file("slot/vbox_remote_desktop.xml"),
            port_file_text(kRemoteDesktopPortFile, desktop));
  EXPECT_TRUE(logged("Detected: Web Application Enabled (http://localhost:" +
                     std::to_string(web) + ")"))
      << log;
  EXPECT_TRUE(logged("Detected: Remote Desktop Enabled (localhost:" +
                     std::to_string(desktop) + ")"))
      << log;
}

TEST_F(START_UP_TEST, RegisterOnlyLeavesNothingRegistered) {
  RUN_RESULT r = run({"--register_only"});
  EXPECT_EQ(exit_status(r), 148);  // -108
  EXPECT_EQ(r.finish_called.text, "-108\n");
  EXPECT_GE(call_index("\"createvm\""), 0);
  EXPECT_LT(call_index("\"startvm\""), 0);
  EXPECT_FALSE(vm_registered());
  EXPECT_FALSE(disk_registered());
  EXPECT_TRUE(logged("    VM Execution Log:")) << log;  // the diagnostics
}

TEST_F(START_UP_TEST, UsedUpDurationEndsBeforeVirtualBoxSeesTheVm) {
  RUN_RESULT r = run_used_up();
  EXPECT_EQ(exit_status(r), 197);
  EXPECT_FALSE(r.finish_called.present);
  EXPECT_FALSE(r.temporary_exit.present);
  // The host detection ran, and the look whether an earlier run left the
  // VM registered.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                "\"--version\"", "\"list\" \"systemproperties\"",
                "\"list\" \"hostinfo\"",
                "\"showvminfo\" " + quoted_vm() + " \"--machinereadable\""}));
}

// An earlier run was killed after a checkpoint past its duration, its VM
// still registered: the end with 197 removes it, since the client deletes
// the slot next.
TEST_F(START_UP_TEST, UsedUpDurationRemovesTheVmAnEarlierRunLeft) {
  ASSERT_EQ(mkdir("slot", 0755), 0);
  const std::string vm = quoted_vm();
  vboxmanage("createvm --name " + vm + " --basefolder \"" + slot +
             "/slot\" --ostype Linux26_64 --register");
  ASSERT_TRUE(vm_registered());
  RUN_RESULT r = run_used_up();
  EXPECT_EQ(exit_status(r), 197) << log;
  EXPECT_FALSE(r.finish_called.present);
  EXPECT_FALSE(vm_registered()) << log;
  EXPECT_LT(call_index("\"startvm\""), 0);
}

TEST_F(START_UP_TEST, ResumedRunRestoresTheSnapshotBeforeTheStart) {
  // What an earlier run left: the VM registered with its checkpoint
  // snapshot, and the state file with the CPU time used so far.
  // Its guest completes, which ends the run.
  ASSERT_EQ(mkdir("slot", 0755), 0);
  ASSERT_EQ(mkdir("slot/shared", 0771), 0);
  const std::string vm = quoted_vm();
  vboxmanage("createvm --name " + vm + " --basefolder \"" + slot +
             "/slot\" --ostype Linux26_64 --register");
  vboxmanage("storagectl " + vm + " --name disks --add ide");
  vboxmanage("storageattach " + vm +
             " --storagectl disks --port 0 --device 0 --type hdd --medium \"" +
             slot + "/vm_image.vdi\"");
  vboxmanage("sharedfolder add " + vm + " --name shared --hostpath \"" + slot +
             "/slot/shared\"");
  vboxmanage("snapshot " + vm + " take checkpoint");
  ASSERT_TRUE(vm_registered());
  remove((vbox_home + "/vboxsim-commands.log").c_str());
  write_file("vbox_checkpoint.xml", state_file_with(30, 12.5));
  RUN_RESULT r = run({}, {"vbox_checkpoint.xml"});
  EXPECT_EQ(exit_status(r), 0) << log;
  int restore =
      call_index("\"snapshot\" " + quoted_vm() + " \"restorecurrent\"");
  int start = call_index("\"startvm\" " + quoted_vm());
  EXPECT_GE(restore, 0);
  EXPECT_GT(start, restore);
  EXPECT_LT(call_index("\"createvm\""), 0);  // the VM was there already
  EXPECT_TRUE(logged("Restore from previously saved snapshot.")) << log;
  EXPECT_EQ(read_file("slot/shared/guest_ran"), "ran\n");
}

TEST_F(START_UP_TEST, AccelerationDisabledInTheBiosEndsTheTask) {
  write_rules("vm signature=VERR_VMX_MSR_LOCKED_OR_DISABLED\n");
  RUN_RESULT r = run();
  EXPECT_EQ(exit_status(r), 108);  // -148
  EXPECT_EQ(r.finish_called.text, "-148\n");
  EXPECT_TRUE(
      logged("    This means that the hardware acceleration feature "
             "has been disabled in the computer's BIOS.\n"))
      << log;
  EXPECT_TRUE(logged("    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n"));
  EXPECT_FALSE(vm_registered());
}

// start_vm waits 46 seconds for the process id before it gives up.
TEST_F(START_UP_TEST, VmThatNeverNamesItsProcessIsTornDown) {
  write_rules("vm no_pid_line\n");
  RUN_RESULT r = run();
  EXPECT_EQ(exit_status(r), 74);  // -182
  EXPECT_EQ(r.finish_called.text, "-182\n");
  EXPECT_TRUE(logged("    VM Execution Log:")) << log;  // the diagnostics
  EXPECT_FALSE(vm_registered());
  EXPECT_FALSE(disk_registered());
}

// No path VirtualBox would be given fits: a lasting cause, so the task ends
// rather than being retried forever.
TEST_F(START_UP_TEST, SlotPathTooLongEndsTheTaskBeforeAnyCommand) {
  const std::string part(200, 'd');
  slot_name = "slot";
  while (slot.size() + 1 + slot_name.size() <= 3839) {
    slot_name = part + "/" + slot_name;
  }
  RUN_RESULT r = run();
  EXPECT_EQ(exit_status(r), 78) << log;  // -178
  EXPECT_EQ(r.finish_called.text, "-178\n");
  EXPECT_FALSE(r.temporary_exit.present);
  EXPECT_TRUE(logged("The slot directory's path is too long (")) << log;
  EXPECT_FALSE(logged("Could not detect VM Hypervisor.")) << log;
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// Without VBoxManage on PATH the shell's complaint is the failure, not a
// reply of VirtualBox's.
TEST_F(START_UP_TEST, MissingVBoxManageIsAFailedDetectionWithTheShellsText) {
  const std::string saved_path = getenv("PATH");
  setenv("PATH", "/usr/bin:/bin", 1);
  RUN_RESULT r = run();
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(exit_status(r), 0);
  EXPECT_EQ(r.temporary_exit.text,
            "86400\nDetection of VM Hypervisor failed.\n");
  EXPECT_TRUE(logged("Could not detect VM Hypervisor.")) << log;
  const std::string trace = read_file("slot/vbox_trace.txt");
  EXPECT_NE(trace.find("\nCommand: VBoxManage -q --version \n"
                       "Exit Code: -148\nOutput:\nsh: "),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("VBoxManage: not found\nShell exit status: 127\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("Exit Code: 0\n"), std::string::npos) << trace;
}

// A VBoxManage that floods its host listing with 24 MiB of noise before the
// real text: the job runs on, its record keeps the ends of the text.
TEST_F(START_UP_TEST, FloodedListingIsKeptByItsEndsAndTheJobRuns) {
  ASSERT_EQ(mkdir("flood", 0755), 0);
  write_file("flood/VBoxManage",
             "#!/bin/sh\n"
             "if [ \"$2\" = list ] && [ \"$3\" = hostinfo ]; then\n"
             "  yes 'noise before the listing' | head -c 25165824\n"
             "fi\n"
             "exec " VBOXSIM_BIN_DIR "/VBoxManage \"$@\"\n");
  ASSERT_EQ(chmod("flood/VBoxManage", 0755), 0);
  const std::string saved_path = getenv("PATH");
  setenv("PATH", (slot + "/flood:" + saved_path).c_str(), 1);
  RUN_RESULT r = run();
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n");
  const std::string trace = read_file("slot/vbox_trace.txt");
  EXPECT_LT(trace.size(), 4u * 1024 * 1024);
  size_t record = trace.find("\nCommand: VBoxManage -q list hostinfo \n");
  ASSERT_NE(record, std::string::npos);
  size_t mark = trace.find(" bytes of output left out ...]\n", record);
  ASSERT_NE(mark, std::string::npos);
  EXPECT_NE(trace.find("Host Information:", mark), std::string::npos);
}

TEST_P(RETRIED_START_TEST, EndsInATemporaryExit) {
  const RETRY_ROW& row = GetParam();
  write_rules(row.rules);
  RUN_RESULT r = run();
  EXPECT_EQ(exit_status(r), 0);
  EXPECT_FALSE(r.finish_called.present);
  EXPECT_EQ(r.temporary_exit.text, row.marker);
  EXPECT_TRUE(logged(row.line)) << log;
  EXPECT_EQ(call_index("\"createvm\"") >= 0, row.vm_made);
  EXPECT_EQ(vm_registered(), row.vm_made);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RETRIED_START_TEST,
    ::testing::Values(
        RETRY_ROW{"OldVirtualBoxWithANotice", "set version 4.3.0\n",
                  "86400\nIncompatible version of VirtualBox detected; "
                  "please upgrade.\nnotice\n",
                  "Incompatible version of VirtualBox detected. Please "
                  "upgrade to a later version.",
                  false},
        RETRY_ROW{"SessionLockOnStart", "fail cmd=startvm code=lock\n",
                  "86400\nVM environment needed to be cleaned up.\n",
                  "   NOTE: VM session lock error encountered.\n", true},
        RETRY_ROW{"AccelerationHeldByAnotherHypervisor",
                  "vm signature=VERR_SVM_IN_USE\n",
                  "86400\nForign VM Hypervisor locked hardware acceleration "
                  "features.\n",
                  "another hypervisor has locked the hardware "
                  "acceleration\n",
                  true}),
    [](const ::testing::TestParamInfo<RETRY_ROW>& param) {
      return std::string(param.param.name);
    });

// Standalone without HOME, "/../virtualbox" was made at the host's root and
// given to VirtualBox as its home: the VirtualBox home stays the one the
// environment names.
TEST_F(START_UP_TEST, StandaloneWithoutHomeMakesNoVirtualBoxHomeOfItsOwn) {
  const bool root_had_one = path_exists("/virtualbox");
  ASSERT_EQ(mkdir("standalone", 0755), 0);
  // A 32-bit guest: standalone, no host record tells of the processor's
  // virtualisation extensions.
  write_file("standalone/vbox_job.xml",
             "<vbox_job><os_name>Linux26</os_name>"
             "<memory_size_mb>64</memory_size_mb><enable_shared_directory/>"
             "<completion_trigger_file>completed</completion_trigger_file>"
             "</vbox_job>");
  ASSERT_EQ(
      symlink((slot + "/vm_image.vdi").c_str(), "standalone/vm_image.vdi"), 0);
  const char* home = getenv("HOME");
  const std::string saved_home = home ? home : "";
  unsetenv("HOME");
  ASSERT_EQ(chdir("standalone"), 0);
  KELDRUN_RUN r = ::run_keldrun({});
  ASSERT_EQ(chdir(slot.c_str()), 0);
  if (home) setenv("HOME", saved_home.c_str(), 1);
  log = read_file("standalone/stderr.txt");

  EXPECT_EQ(r.status, 0) << log;
  EXPECT_EQ(read_file("standalone/orvik_finish_called"), "0\n");
  EXPECT_TRUE(logged("Can't open init data file - running in standalone mode"))
      << log;
  // Every command reached the simulator under the test's home.
  EXPECT_GE(call_index("\"startvm\" \"orvik_standalone\""), 0) << log;
  EXPECT_EQ(vboxmanage("list vms"), "");
  if (!root_had_one) {
    EXPECT_FALSE(path_exists("/virtualbox"));
  }
}
