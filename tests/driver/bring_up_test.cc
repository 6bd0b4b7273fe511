#include "driver/bring_up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "driver/codes.h"
#include "runtime/runtime_status.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/support/state_file.h"
#include "tests/vm/recording_vm.h"
#include "util/files.h"
#include "vm/vbm_popen.h"
#include "vm/vbm_recorder.h"

namespace {

const char kCleanUp[] = "VM environment needed to be cleaned up.";
const char kCleanUpNote[] =
    "    ORVIK will be notified that it needs to clean up the environment.\n"
    "    This is a temporary problem and so this job will be rescheduled for "
    "another time.\n";
const char kRetryNote[] =
    "    ORVIK will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be "
    "rescheduled for another time.\n";
const char kImproperNote[] =
    "   NOTE: VirtualBox has reported an improperly configured virtual "
    "machine. It was configured to require\n"
    "    hardware acceleration for virtual machines, but your processor does "
    "not support the required feature.\n"
    "    Please report this issue to the project so that it can be "
    "addresssed.\n";
const char kBiosNote[] =
    "   NOTE: ORVIK has detected that your computer's processor supports "
    "hardware acceleration for\n"
    "    virtual machines but the hypervisor failed to successfully launch "
    "with this feature enabled.\n"
    "    This means that the hardware acceleration feature has been disabled "
    "in the computer's BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: "
    "https://en.wikipedia.org/wiki/X86_virtualization\n"
    "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
const char kLockedNote[] =
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has "
    "locked the hardware acceleration\n"
    "    for virtual machines feature in exclusive mode.\n";
const char kLockedReason[] =
    "Forign VM Hypervisor locked hardware acceleration features.";
const char kMemoryNote[] =
    "   NOTE: VirtualBox has failed to allocate enough memory to start the "
    "configured virtual machine.\n"
    "    This might be a temporary problem and so this job will be "
    "rescheduled for another time.\n";
const char kMemoryReason[] =
    "VM Hypervisor was unable to allocate enough memory to start VM.";
const char kTimeoutNote[] =
    "   NOTE: VM failed to enter an online state within the timeout period.\n"
    "    This might be a temporary problem and so this job will be "
    "rescheduled for another time.\n";
const char kTimeoutReason[] =
    "VM Hypervisor failed to enter an online state in a timely fashion.";

// A start that failed without a row of its own.
const int kStartFailed = static_cast<int>(0x80004005u);

// What the final paths and the temporary path do, as event lists.
const char kTearDown[] = "power_off_vm unregister_vm(true) sleep 5 save";
const char kTearDownDiagnosed[] =
    "power_off_vm unregister_vm(true) sleep 5 save "
    "dump_hypervisor_diagnostics(true)";
// The tear-down after VirtualBox's service died, and the look whether the
// VM went.
const std::string kTearDownChecked =
    "power_off_vm unregister_vm(true) sleep 5 query_vm_registration save";
// A start that failed without a row of its own: the VM is polled again.
const std::string kPolled = "poll_vm(false) ";

// A row of the failure tables as a test sees it.
struct ROW {
  const char* name;
  int result;             // of start_vm, so of bring_up_vm
  const char* log_shows;  // a detector that holds, "" for none
  bool vm_up;             // the VM is seen running before the start
  STEP_KIND kind;
  int status;           // final
  const char* reason;   // temporary
  std::string message;  // logged after a line feed; "" for none
  std::string events;   // after the start
};

class BRING_UP_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    vm.vm_base_name = "orvik_0123456789abcdef";
    vm.disk_file = "vm_image.vdi";
    write_file(vm.disk_file, "disk");
    // The controller's calls, the clock's sleeps and the moment the state
    // file appears, in one list; reset by every start_vm so that a test
    // sees what followed the start.
    vm.script.on_call = [this](const std::string& name) {
      sync();
      if (name == "start_vm") {
        events.clear();
        return;
      }
      events.push_back(name);
    };
  }
  void TearDown() override {
    runtime_status.quit_request = 0;
    runtime_status.no_heartbeat = 0;
    runtime_status.reread_request = 0;
    SLOT_DIR_TEST::TearDown();
  }
  void sync() {
    std::vector<std::string> sleeps = clock.calls();
    for (; sleeps_seen < sleeps.size(); sleeps_seen++) {
      events.push_back(sleeps[sleeps_seen]);
    }
    if (!saved && path_exists("vbox_checkpoint.xml")) {
      saved = true;
      events.push_back("save");
    }
  }
  std::string event_text() {
    sync();
    std::string out;
    for (const std::string& e : events) out += (out.empty() ? "" : " ") + e;
    return out;
  }
  void reset() {
    remove("vbox_checkpoint.xml");
    saved = false;
    events.clear();
    vm.calls.clear();
    vm.polls = 0;
    vm.is_up = false;
    vm.script.log_shows.clear();
    driver.checkpoint = VBOX_CHECKPOINT();
  }
  void expect_row(const ROW& row, const NEXT_STEP& step);
  // Runs the whole bring-up with standard error captured into `log`.
  NEXT_STEP run() {
    STDERR_CAPTURE capture;
    NEXT_STEP step = bring_up(driver);
    log = capture.stop();
    return step;
  }

  MANUAL_CLOCK clock;
  SCRIPTED_VM vm;
  DRIVER driver{vm};
  std::vector<std::string> events;
  size_t sleeps_seen = 0;
  bool saved = false;
  std::string log;
};

}  // namespace

void BRING_UP_TEST::expect_row(const ROW& row, const NEXT_STEP& step) {
  EXPECT_EQ(step.kind, row.kind);
  if (row.kind == STEP_KIND::FINISH) {
    EXPECT_EQ(step.status, row.status);
    EXPECT_FALSE(step.has_text);
  } else {
    EXPECT_EQ(step.delay, 86400);
    EXPECT_EQ(step.text, row.reason);
    EXPECT_FALSE(step.notice);
  }
  EXPECT_EQ(event_text(), row.events);
  if (!row.message.empty()) {
    EXPECT_NE(log.find("): \n" + row.message + "\n"), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("): \n"), std::string::npos) << log;
  }
}

TEST_F(BRING_UP_TEST, EveryRowOfTheBringUpTable) {
  const ROW rows[] = {
      {"clean-up", -1000, "", false, STEP_KIND::TEMPORARY_EXIT, 0, kCleanUp,
       kCleanUpNote, "sleep 5"},
      {"client's stop before the start", RESULT_CLIENT_STOP, "", false,
       STEP_KIND::TEMPORARY_EXIT, 0, kCleanUp, kCleanUpNote, "sleep 5"},
      {"already running", -149, "", false, STEP_KIND::TEMPORARY_EXIT, 0,
       kCleanUp, std::string("   NOTE: VM was already running.\n") + kRetryNote,
       "sleep 5"},
      // The session lock's row: InvalidObjectStateIsALockOnlyWithALockText.
      {"needs acceleration", -178, "", false, STEP_KIND::FINISH, -148, "",
       std::string(kImproperNote) +
           "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n",
       kTearDown},
      {"service crashed", static_cast<int>(0x800706BAu), "", true,
       STEP_KIND::FINISH, -148, "",
       "    VboxSvc crashed while attempting to restore the current "
       "snapshot.  This is a critical\n"
       "    operation and this job cannot be recovered.\n",
       "take_screenshot " + kTearDownChecked},
      {"service call failed", static_cast<int>(0x800706BEu), "", false,
       STEP_KIND::FINISH, -148, "",
       "    VboxSvc crashed while attempting to restore the current "
       "snapshot.  This is a critical\n"
       "    operation and this job cannot be recovered.\n",
       kTearDownChecked},
      {"any other", -182, "", false, STEP_KIND::FINISH, -182, "", "",
       kPolled + kTearDownDiagnosed},
      {"any other, VM up", -182, "", true, STEP_KIND::FINISH, -182, "", "",
       kPolled + "take_screenshot " + kTearDownDiagnosed},
      // A row of its own wins over the log checks.
      {"clean-up despite the log", -1000, "accel_disabled", false,
       STEP_KIND::TEMPORARY_EXIT, 0, kCleanUp, kCleanUpNote, "sleep 5"},
      // Without a row of its own the log checks decide first.
      {"start failed, BIOS", kStartFailed, "accel_disabled", false,
       STEP_KIND::FINISH, -148, "", kBiosNote, kPolled + kTearDown},
      {"start failed, no VT-x", kStartFailed, "accel_unsupported", false,
       STEP_KIND::FINISH, -148, "", kImproperNote, kPolled + kTearDown},
      {"start failed, locked", kStartFailed, "accel_locked", false,
       STEP_KIND::TEMPORARY_EXIT, 0, kLockedReason, kLockedNote,
       kPolled + "sleep 5"},
      {"start failed, memory", kStartFailed, "host_out_of_memory", false,
       STEP_KIND::TEMPORARY_EXIT, 0, kMemoryReason, kMemoryNote,
       kPolled + "sleep 5"},
      {"start failed, nothing in the log", kStartFailed, "", false,
       STEP_KIND::FINISH, kStartFailed, "", "", kPolled + kTearDownDiagnosed},
      {"start failed, guest memory only", kStartFailed, "guest_out_of_memory",
       false, STEP_KIND::FINISH, kStartFailed, "", "",
       kPolled + kTearDownDiagnosed},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    vm.script.start_result = row.result;
    vm.script.up_when_polled = row.vm_up;
    if (*row.log_shows) vm.script.log_shows[row.log_shows] = true;
    NEXT_STEP step = run();
    expect_row(row, step);
    EXPECT_NE(vm.calls.find("start_vm"), std::string::npos) << vm.calls;
  }
}

// Runs one command through the runner, answered with `answer` as
// VirtualBox would.
void answer_command(const std::string& answer) {
  set_vbm_recorder([&](const std::string&, bool, std::string& output) {
    output = answer;
    return result_code_of(answer);
  });
  std::string command = "storageattach \"orvik_0123456789abcdef\"";
  std::string output;
  vbm_popen(command, output, "storage attach", true, true, true);
  set_vbm_recorder(nullptr);
}

// VBOX_E_INVALID_OBJECT_STATE is a session lock only when the failing
// command's text named one (a medium or a snapshot refuses with that code
// too); commands after it with other codes do not change what it meant.
TEST_F(BRING_UP_TEST, InvalidObjectStateIsALockOnlyWithALockText) {
  const std::string details =
      "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
      "(0x80bb0007), component MachineWrap, interface IMachine, callee "
      "nsISupports\n";
  const std::string lock =
      "VBoxManage: error: The machine 'orvik_0123456789abcdef' is already "
      "locked for a session (or being unlocked)\n" +
      details;
  const std::string pending =
      "VBoxManage: error: The machine 'orvik_0123456789abcdef' already has a "
      "lock request pending\n" +
      details;
  // VirtualBox 7.0.10's answer for a disk an earlier VM left registered.
  const std::string medium =
      "VBoxManage: error: Medium '/slot/vm_image.vdi' is not accessible. UUID "
      "{b} of the medium '/slot/vm_image.vdi' does not match the value {a} "
      "stored in the media registry ('/home/VirtualBox.xml')\n"
      "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
      "(0x80bb0007), component MediumWrap, interface IMedium, callee "
      "nsISupports\n";
  const std::string not_ready =
      "VBoxManage: error: The object is not ready\n"
      "VBoxManage: error: Details: code E_ACCESSDENIED (0x80070005), "
      "component MachineWrap, interface IMachine, callee nsISupports\n";
  const ROW locked = {
      "",
      VBM_SESSION_LOCKED,
      "",
      false,
      STEP_KIND::TEMPORARY_EXIT,
      0,
      kCleanUp,
      std::string("   NOTE: VM session lock error encountered.\n") + kRetryNote,
      "sleep 5"};
  const ROW refused = {"",
                       VBM_SESSION_LOCKED,
                       "",
                       false,
                       STEP_KIND::FINISH,
                       VBM_SESSION_LOCKED,
                       "",
                       "",
                       kPolled + kTearDownDiagnosed};
  const struct {
    const char* name;
    std::vector<std::string> answers;  // of the commands, in turn
    bool lock;
  } cases[] = {
      {"locked for a session", {lock}, true},
      {"lock request pending", {pending}, true},
      {"medium not accessible", {medium}, false},
      {"lock, then another reader", {lock, not_ready}, true},
      {"medium, then another reader", {medium, not_ready}, false},
      {"lock, then a medium", {lock, medium}, false},
  };
  const auto record_events = vm.script.on_call;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    vm.script.on_call = [&](const std::string& name) {
      record_events(name);
      if (name != "start_vm") return;
      for (const std::string& answer : c.answers) answer_command(answer);
    };
    vm.script.start_result = VBM_SESSION_LOCKED;
    NEXT_STEP step = run();
    expect_row(c.lock ? locked : refused, step);
  }
}

// A missing kernel driver fails every VM of the host: the VM goes, and the
// task waits for a host that can run it, whichever way VirtualBox said so.
TEST_F(BRING_UP_TEST, MissingKernelDriverIsTheHostsProblem) {
  const char kDriverReason[] =
      "Please update/recompile VirtualBox kernel drivers.";
  const char kStart[] =
      "09:00:00 (1): \nCommand: VBoxManage -q startvm "
      "\"orvik_0123456789abcdef\""
      " --type headless\nExit Code: -2147467259\nOutput:\n";
  const char kPoll[] =
      "09:00:01 (1): \nCommand: VBoxManage -q showvminfo \"x\" "
      "--machinereadable \nExit Code: 0\nOutput:\nVMState=\"poweroff\"\n";
  const char kNotInstalled[] =
      "VBoxManage: error: VirtualBox kernel driver not Installed. "
      "(VERR_VM_DRIVER_NOT_INSTALLED)\n";
  const char kHardened[] =
      "VBoxManage: error: The virtual machine 'orvik_0123456789abcdef' has "
      "terminated unexpectedly during startup with exit code 1 (0x1)\n";
  const struct {
    const char* name;
    std::string vm_log, trace, startup_log;
    bool host_problem;
  } rows[] = {
      {"code in the start's output", "", kStart + std::string(kNotInstalled),
       "", true},
      {"code in the start's output, later records after it", "",
       kStart + std::string(kNotInstalled) + kPoll, "", true},
      {"code in the VM log",
       "00:00:00.029 Power up failed (vrc=VERR_VM_DRIVER_NOT_INSTALLED, "
       "hrc=NS_ERROR_FAILURE (0X80004005))\n",
       kStart, "", true},
      {"hardened front end, code in the start-up log", "",
       kStart + std::string(kHardened),
       "supR3HardenedMainInitRuntime: VERR_VM_DRIVER_NOT_INSTALLED\n", true},
      {"hardened front end, no start-up log", "",
       kStart + std::string(kHardened), "", false},
      {"an earlier command's record only", "",
       std::string("09:00:00 (1): \nCommand: VBoxManage -q showhdinfo x\n"
                   "Output:\n") +
           kNotInstalled + kStart,
       "", false},
      {"the guest's own line",
       "00:00:05.0 VMMDev: Guest Log: "
       "VERR_VM_DRIVER_NOT_INSTALLED\n",
       kStart, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    remove("vbox_trace.txt");
    mkdir("orvik_0123456789abcdef", 0755);
    mkdir("orvik_0123456789abcdef/Logs", 0755);
    remove("orvik_0123456789abcdef/Logs/VBoxStartup.log");
    if (!row.startup_log.empty()) {
      write_file("orvik_0123456789abcdef/Logs/VBoxStartup.log",
                 row.startup_log);
    }
    write_file("vbox_trace.txt", row.trace);
    vm.script.start_result = kStartFailed;
    vm.vm_log_tail = row.vm_log;
    NEXT_STEP step = run();
    if (row.host_problem) {
      EXPECT_EQ(step.kind, STEP_KIND::TEMPORARY_EXIT);
      EXPECT_EQ(step.text, kDriverReason);
      EXPECT_EQ(event_text(),
                kPolled + "power_off_vm unregister_vm(false) sleep 5");
      EXPECT_NE(log.find("    Please update/recompile VirtualBox kernel "
                         "drivers.\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(step.kind, STEP_KIND::FINISH);
      EXPECT_EQ(step.status, kStartFailed);
    }
  }
}

// The controller knows nothing of the client runtime; the driver hands it
// the question and its own init data, reloads included.
TEST_F(BRING_UP_TEST, ClientThatQuitOrWentAwayStopsTheStart) {
  const struct {
    const char* name;
    int32_t quit, no_heartbeat;
    bool stops;
  } rows[] = {
      {"client keeps the task", 0, 0, false},
      {"client asked to quit", 1, 0, true},
      {"client heartbeat lost", 0, 1, true},
      {"both", 1, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    runtime_status.quit_request = row.quit;
    runtime_status.no_heartbeat = row.no_heartbeat;
    NEXT_STEP step = run();
    EXPECT_EQ(vm.calls.find("start_vm") == std::string::npos, row.stops)
        << vm.calls;
    if (row.stops) {
      EXPECT_EQ(step.kind, STEP_KIND::TEMPORARY_EXIT);
      EXPECT_EQ(step.text, kCleanUp);
    }
  }
  driver.init_data.slot = 7;
  EXPECT_EQ(vm.init_data->slot, 7);
}

// After VirtualBox's service died the tear-down may not have reached it:
// the log says so unless VirtualBox no longer knows the VM.
TEST_F(BRING_UP_TEST, ServiceGoneSaysWhenTheVmMayStayRegistered) {
  const char kStays[] =
      "): ERROR: VirtualBox's service is gone: VM 'orvik_0123456789abcdef' "
      "could not be removed and may stay registered with VirtualBox.\n";
  const struct {
    int after_tear_down;  // query_vm_registration after the tear-down
    bool says_it_stays;
  } cases[] = {{-161, false}, {0, true}, {static_cast<int>(0x800706BAu), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_tear_down);
    reset();
    // The first answer is bring_up_vm's own query: registered.
    vm.script.query_results = {0, c.after_tear_down};
    vm.script.start_result = static_cast<int>(0x800706BAu);
    NEXT_STEP step = run();
    EXPECT_EQ(step.kind, STEP_KIND::FINISH);
    EXPECT_EQ(step.status, -148);
    EXPECT_EQ(event_text(), kTearDownChecked);
    EXPECT_EQ(log.find(kStays) != std::string::npos, c.says_it_stays) << log;
  }
}

// Every check that holds is shadowed by the ones before it; both tables
// read the log checks alike.
TEST_F(BRING_UP_TEST, LogChecksInTheirOrder) {
  struct CHECK {
    const char* detector;
    FAILURE_PATH path;
    int status;
    const char* reason;
  } checks[] = {
      {"accel_disabled", FAILURE_PATH::FINAL, -148, nullptr},
      {"accel_unsupported", FAILURE_PATH::FINAL, -148, nullptr},
      {"accel_locked", FAILURE_PATH::TEMPORARY, 0, kLockedReason},
      {"host_out_of_memory", FAILURE_PATH::TEMPORARY, 0, kMemoryReason},
  };
  for (const CHECK& check : checks) vm.script.log_shows[check.detector] = true;
  for (const CHECK& check : checks) {
    SCOPED_TRACE(check.detector);
    const FAILURE_ACTION& action = bring_up_failure(vm, kStartFailed);
    EXPECT_EQ(action.path, check.path);
    EXPECT_EQ(action.status, check.status);
    EXPECT_STREQ(action.reason ? action.reason : "",
                 check.reason ? check.reason : "");
    EXPECT_EQ(&action, &online_failure(vm, true));
    vm.script.log_shows[check.detector] = false;
  }
  EXPECT_STREQ(online_failure(vm, true).reason, kTimeoutReason);
}

TEST_F(BRING_UP_TEST, OnlineVmIsHandedOver) {
  vm.script.poll_states = {{false}, {false}, {false}, {true}};
  EXPECT_EQ(run().kind, STEP_KIND::GO_ON);
  // The first poll is bring_up_vm's own, before the start.
  EXPECT_EQ(event_text(),
            "poll_vm(false) sleep 1 poll_vm(false) sleep 1 poll_vm(false) "
            "lower_vm_priority poll_vm(true)");
  EXPECT_NE(log.find("): Reporting VM Process ID to ORVIK.\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(path_exists("vbox_checkpoint.xml"));  // the hand-over saves
}

// Not online after the wait: the log checks, then the time-out, then a VM
// that stopped early.
TEST_F(BRING_UP_TEST, EveryRowAfterTheWait) {
  const std::string kWaited = "lower_vm_priority poll_vm(true)";
  const ROW rows[] = {
      {"BIOS", 0, "accel_disabled", false, STEP_KIND::FINISH, -148, "",
       kBiosNote, kWaited + " " + kTearDown},
      {"no VT-x", 0, "accel_unsupported", false, STEP_KIND::FINISH, -148, "",
       kImproperNote, kWaited + " " + kTearDown},
      {"locked", 0, "accel_locked", false, STEP_KIND::TEMPORARY_EXIT, 0,
       kLockedReason, kLockedNote, kWaited + " sleep 5"},
      {"memory", 0, "host_out_of_memory", false, STEP_KIND::TEMPORARY_EXIT, 0,
       kMemoryReason, kMemoryNote, kWaited + " sleep 5"},
      {"time-out", 0, "", false, STEP_KIND::TEMPORARY_EXIT, 0, kTimeoutReason,
       kTimeoutNote, kWaited + " sleep 5 dump_hypervisor_diagnostics(true)"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    double waited_from = 0, waited_to = 0;
    vm.script.on_call = [&](const std::string& name) {
      if (name == "start_vm") waited_from = clock.now();
      if (name == "lower_vm_priority") {
        waited_to = clock.now();
        events.clear();
        sleeps_seen = clock.calls().size();
      }
      if (waited_to) {
        sync();
        events.push_back(name);
      }
    };
    vm.script.poll_states = {{false}};
    if (*row.log_shows) vm.script.log_shows[row.log_shows] = true;
    NEXT_STEP step = run();
    expect_row(row, step);
    // 300 seconds of waiting, polled once a second.
    EXPECT_GE(waited_to - waited_from, 300);
    EXPECT_LE(waited_to - waited_from, 301);
    EXPECT_GE(vm.polls, 300u);
  }
}

TEST_F(BRING_UP_TEST, VmRestoringForTheWholeWaitTimesOut) {
  VM_SCRIPT::POLL_STATE restoring;
  restoring.is_up = true;
  restoring.is_restoring = true;
  vm.script.poll_states = {{false}, restoring};
  NEXT_STEP step = run();
  EXPECT_EQ(step.kind, STEP_KIND::TEMPORARY_EXIT);
  EXPECT_EQ(step.text, kTimeoutReason);
  EXPECT_NE(log.find(kTimeoutNote), std::string::npos) << log;
  EXPECT_GE(clock.slept(), 300);
}

// Online at first, gone at the last poll, with no known cause and time
// left: an early stop, not a success.
TEST_F(BRING_UP_TEST, VmStoppedBeforeItCameOnline) {
  vm.script.poll_states = {{false}, {true}, {false}};
  NEXT_STEP step = run();
  EXPECT_EQ(step.kind, STEP_KIND::FINISH);
  EXPECT_EQ(step.status, 194);
  EXPECT_EQ(event_text(),
            std::string("poll_vm(false) lower_vm_priority poll_vm(true) ") +
                kTearDown);
  EXPECT_NE(log.find("): \nVM stopped before it came online.\n"),
            std::string::npos)
      << log;
}

TEST_F(BRING_UP_TEST, BookkeepingAndRestoreFlagFromTheStateFile) {
  struct CASE {
    double cpu_time;
    bool restores;
  } cases[] = {{12.5, true}, {0, false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.cpu_time);
    reset();
    write_file("vbox_checkpoint.xml",
               state_file_with(100, c.cpu_time, 8080, 5901));
    vm.pf_host_port = 1234;  // from the job file: the state file wins
    vm.script.poll_states = {{true}};
    EXPECT_EQ(run().kind, STEP_KIND::GO_ON);
    EXPECT_EQ(vm.calls.find("restore_checkpoint_snapshot start_vm") !=
                  std::string::npos,
              c.restores)
        << vm.calls;
    EXPECT_EQ(vm.calls.find("restore_checkpoint_snapshot") != std::string::npos,
              c.restores);
    const DRIVER_STATE& s = driver.state;
    double cpu = c.restores ? 12.5 : 0;
    EXPECT_EQ(s.elapsed_time, 100);
    EXPECT_EQ(s.cpu_time_at_start, cpu);
    EXPECT_EQ(s.current_cpu_time, cpu);
    EXPECT_EQ(s.checkpoint_cpu_time, cpu);
    EXPECT_EQ(s.checkpoint_elapsed_time, 100);
    EXPECT_EQ(s.heartbeat_seen_at, 100);
    EXPECT_EQ(vm.pf_host_port, 8080);
    EXPECT_EQ(vm.remote_desktop_port, 5901);
  }
  // A first run: no state file, so no ports either.
  reset();
  vm.pf_host_port = 1234;
  vm.script.poll_states = {{true}};
  EXPECT_EQ(run().kind, STEP_KIND::GO_ON);
  EXPECT_EQ(vm.pf_host_port, 0);
  EXPECT_EQ(vm.calls.find("restore"), std::string::npos);
}

TEST(DURATION, UsedUpOnlyWhenExceeded) {
  struct ROW {
    double duration, elapsed;
    STEP_KIND kind;
  } rows[] = {
      {0, 7200, STEP_KIND::GO_ON},
      {3600, 3600, STEP_KIND::GO_ON},
      {3600, 3600.5, STEP_KIND::PLAIN_EXIT},
      {3600, 7200, STEP_KIND::PLAIN_EXIT},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::to_string(row.duration) + " " +
                 std::to_string(row.elapsed));
    NEXT_STEP step = check_duration(row.duration, row.elapsed);
    EXPECT_EQ(step.kind, row.kind);
    if (row.kind == STEP_KIND::PLAIN_EXIT) {
      EXPECT_EQ(step.status, 197);
    }
  }
}

// Nothing is logged and only the registration is asked, unless an earlier
// run (killed after its last checkpoint) left the VM registered.
TEST_F(BRING_UP_TEST, UsedUpDurationEndsWithNothingLeftRegistered) {
  write_file("vbox_checkpoint.xml", state_file_with(7200, 0));
  vm.job_duration = 3600;
  vm.script.query_result = -161;
  NEXT_STEP step = run();
  EXPECT_EQ(step.kind, STEP_KIND::PLAIN_EXIT);
  EXPECT_EQ(step.status, 197);
  EXPECT_EQ(vm.calls, "query_vm_registration");
  EXPECT_EQ(log, "");

  reset();
  write_file("vbox_checkpoint.xml", state_file_with(7200, 0));
  vm.script.query_result = 0;
  EXPECT_EQ(run().status, 197);
  EXPECT_EQ(vm.calls, "query_vm_registration power_off_vm unregister_vm(true)");
  EXPECT_EQ(vm.vm_instance_name, vm.vm_base_name);
}

// The client removes the slot after this end: a VM an earlier run left
// registered goes with it, unless VirtualBox does not answer.
TEST_F(BRING_UP_TEST, MissingDiskEndsWithNothingLeftRegistered) {
  struct {
    const char* name;
    int query;  // query_vm_registration
    const char* calls;
  } rows[] = {
      {"left by an earlier run", 0,
       "query_vm_registration power_off_vm unregister_vm(true)"},
      {"not registered", -161, "query_vm_registration"},
      {"VirtualBox does not answer", -182, "query_vm_registration"},
  };
  ASSERT_EQ(remove("vm_image.vdi"), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    vm.vm_instance_name.clear();
    vm.script.query_result = row.query;
    NEXT_STEP step = run();
    EXPECT_EQ(step.kind, STEP_KIND::FINISH);
    EXPECT_EQ(step.status, -108);
    EXPECT_EQ(vm.calls, row.calls);
    // The VM the tear-down names is the job's own.
    EXPECT_EQ(vm.vm_instance_name, row.query ? "" : vm.vm_base_name);
    EXPECT_NE(log.find("ERROR: Missing disk image 'vm_image.vdi'"),
              std::string::npos)
        << log;
  }

  // A used-up duration still ends first, with its own status.
  write_file("vbox_checkpoint.xml", state_file_with(7200, 0));
  vm.job_duration = 3600;
  EXPECT_EQ(run().status, 197);
  EXPECT_EQ(log.find("Missing"), std::string::npos) << log;
}

// VirtualBox writes the cause of a failed start into VBox.log after the
// last poll; the classification polls again, which reads it afresh.
TEST_F(BRING_UP_TEST, FailedStartIsClassifiedFromTheLogItWrote) {
  RECORDING_VM real_checks;  // the controller's own signature searches
  real_checks.vm_base_name = "orvik_0123456789abcdef";
  real_checks.disk_file = vm.disk_file;
  real_checks.script.start_result = kStartFailed;
  real_checks.script.on_call = [&real_checks](const std::string& name) {
    if (name == "start_vm") {
      mkdir("orvik_0123456789abcdef", 0755);
      mkdir("orvik_0123456789abcdef/Logs", 0755);
      write_file("orvik_0123456789abcdef/Logs/VBox.log",
                 "00:00:00.100 Power up failed (vrc=VERR_SVM_IN_USE, "
                 "rc=NS_ERROR_FAILURE (0X80004005))\n");
    }
    // As the VBoxManage controller's poll does.
    if (name == "poll_vm(false)") {
      real_checks.read_vm_log(real_checks.vm_log_tail, true, 8192);
    }
  };
  DRIVER other(real_checks);
  STDERR_CAPTURE capture;
  NEXT_STEP step = bring_up(other);
  log = capture.stop();
  EXPECT_EQ(step.kind, STEP_KIND::TEMPORARY_EXIT);
  EXPECT_EQ(step.text, kLockedReason);
  EXPECT_NE(log.find(kLockedNote), std::string::npos) << log;
}
