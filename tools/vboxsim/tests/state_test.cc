// The states keldrun reads, the guest program, and the throttles.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

using STATE_TEST = SIM_TEST;

// Gone, or a zombie nobody has reaped yet.
bool process_gone(int pid) {
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // ")", so the search runs from the end. In "123 (sh) Z 1" the last ")" is at 7 and the letter at
  // 9. Text without a ")" counts as a process that is gone.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat[paren + 2] == 'Z';
}

int vm_pid(const std::string& log) {
  // The offset 12 is the length of "Process ID: ", and atoi stops at the end of the digits. The
  // result is 0 when the log has no such line. Callers must check for that before kill(), since
  // signalling pid 0 would hit the test's own process group.
  size_t at = log.find("Process ID: ");
  return at == std::string::npos ? 0 : atoi(log.c_str() + at + 12);
}

TEST_F(STATE_TEST, GuestWritesItsResultAndExitPowersOff) {
  // The script uses each channel out of the guest once: standard output for the VM log, the shared
  // folder, the floppy image, and an exit status that ends up in the log while the machine powers
  // off.
  make_vm("job",
          "#!/bin/sh\n"
          "echo \"working\"\n"
          "echo 42 > \"$VBOXSIM_SHARED_SHARED/result.txt\"\n"
          "printf 'answer' | dd of=\"$VBOXSIM_FLOPPY\" conv=notrunc "
          "2>/dev/null\n"
          "exit 3\n");
  write_file("floppy.img", "question and more");
  ASSERT_EQ(vbm("storagectl \"job\" --name \"Floppy Controller\" --add floppy ")
                .status,
            0);
  ASSERT_EQ(vbm("storageattach \"job\" --storagectl \"Floppy Controller\" "
                "--port 0 --device 0 --medium " +
                dq(slot + "/floppy.img"))
                .status,
            0);
  // The directory is made before it is shared. The guest reaches it through VBOXSIM_SHARED_SHARED.
  mkdir((slot + "/shared").c_str(), 0755);
  ASSERT_EQ(vbm("sharedfolder add \"job\" --name \"shared\" --hostpath " +
                dq(slot + "/shared"))
                .status,
            0);
  ASSERT_EQ(vbm("startvm \"job\" --type headless").status, 0);
  // The machine was also powered off before the start, so this wait depends on startvm returning
  // after the state has changed.
  EXPECT_EQ(wait_state("job", "poweroff"), "poweroff");
  EXPECT_EQ(read_file(slot + "/shared/result.txt"), "42\n");
  // With conv=notrunc the six bytes of "answer" replace "questi" and the rest of the image stays,
  // which leaves "answer" + "on and more".
  EXPECT_EQ(read_file("floppy.img"), "answeron and more");
  std::string log = vm_log("job");
  EXPECT_NE(log.find("VMMDev: Guest Log: working\n"), std::string::npos);
  EXPECT_NE(log.find("exited with status 3\n"), std::string::npos);
  EXPECT_NE(log.find("Machine state changed to 'PoweredOff'"),
            std::string::npos);
}

TEST_F(STATE_TEST, StartPauseResumeSaveRestorePowerOff) {
  // The delay holds the machine in "starting" long enough for the state query right after startvm
  // to see it.
  setenv("VBOXSIM_START_DELAY", "0.3", 1);
  // The guest logs whether it was restored, then sleeps, because a guest that exits would power
  // the machine off in the middle of the cycle.
  make_vm("cycle",
          "#!/bin/sh\n"
          "echo \"restored=$VBOXSIM_RESTORED\" >> \"$VBOXSIM_GUEST_LOG\"\n"
          "sleep 30\n");
  EXPECT_EQ(state("cycle"), "poweroff");
  ASSERT_EQ(vbm("startvm \"cycle\" --type headless").status, 0);
  EXPECT_EQ(state("cycle"), "starting");
  EXPECT_EQ(wait_state("cycle", "running"), "running");
  ASSERT_EQ(vbm("controlvm \"cycle\" pause").status, 0);
  EXPECT_EQ(state("cycle"), "paused");
  ASSERT_EQ(vbm("controlvm \"cycle\" resume").status, 0);
  EXPECT_EQ(state("cycle"), "running");
  RUN_RESULT save = vbm("controlvm \"cycle\" savestate");
  EXPECT_EQ(
      save.output,
      "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
  EXPECT_EQ(state("cycle"), "saved");
  // A saved machine refuses changes to its settings; the test of the aborted machine shows the
  // opposite case.
  EXPECT_NE(
      vbm("modifyvm \"cycle\" --memory 64 ")
          .output.find(
              "The machine is not mutable (state is Saved)\nVBoxManage: "
              "error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002)"),
      std::string::npos);
  // Slows the restore in the same way as the start above, so that "restoring" can be observed.
  setenv("VBOXSIM_RESTORE_DELAY", "0.3", 1);
  ASSERT_EQ(vbm("startvm \"cycle\" --type headless").status, 0);
  EXPECT_EQ(state("cycle"), "restoring");
  EXPECT_EQ(wait_state("cycle", "running"), "running");
  std::string log;
  // The guest writes its line some time after the state turns to running, so the log is polled for
  // up to 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && log.find("restored=1") == std::string::npos; ++i) {
    usleep(10000);
    log = vm_log("cycle");
  }
  EXPECT_NE(log.find("VMMDev: Guest Log: restored=1"), std::string::npos);
  // The second start moved the first run's log to VBox.log.1, and that run was not a restored one.
  EXPECT_NE(read_file(slot + "/cycle/Logs/VBox.log.1").find("restored=0"),
            std::string::npos);
  ASSERT_EQ(vbm("controlvm \"cycle\" poweroff").status, 0);
  EXPECT_EQ(state("cycle"), "poweroff");
  // The log text was read after the restore, so the pid in it belongs to the second VM process,
  // the one the poweroff has to end.
  EXPECT_TRUE(process_gone(vm_pid(log)));
}

// Every state change of a running VM is in VBox.log twice, as VirtualBox
// writes it: the console's line and the VMM's.
TEST_F(STATE_TEST, EveryStateChangeIsLoggedByTheConsoleAndTheVmm) {
  rules("vm name=guru crash_after=1 kind=gurumeditation\n");
  make_vm("cycle", "#!/bin/sh\nsleep 30\n");
  make_vm("guru", "#!/bin/sh\nsleep 30\n");
  // Waits (20 s at most) until the machine's log holds `text`.
  auto logged = [this](const char* vm, const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (vm_log(vm).find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  };
  auto both = [&](const char* vm, const char* label, const char* from,
                  const char* to) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(logged(vm, std::string("Console: Machine state changed to '") +
                               label + "'\n"));
    EXPECT_TRUE(logged(vm, std::string("Changing the VM state from '") + from +
                               "' to '" + to + "'\n"));
  };
  ASSERT_EQ(vbm("startvm \"cycle\" --type headless").status, 0);
  ASSERT_EQ(vbm("startvm \"guru\" --type headless").status, 0);
  both("cycle", "Starting", "OFF", "POWERING_ON");
  both("cycle", "Running", "POWERING_ON", "RUNNING");
  ASSERT_EQ(vbm("controlvm \"cycle\" pause").status, 0);
  both("cycle", "Paused", "RUNNING", "SUSPENDED");
  ASSERT_EQ(vbm("controlvm \"cycle\" resume").status, 0);
  both("cycle", "Running", "SUSPENDED", "RUNNING");
  ASSERT_EQ(vbm("controlvm \"cycle\" poweroff").status, 0);
  both("cycle", "Stopping", "RUNNING", "POWERING_OFF");
  both("cycle", "PoweredOff", "POWERING_OFF", "OFF");
  both("guru", "GuruMeditation", "RUNNING", "GURU_MEDITATION");
  ASSERT_EQ(vbm("controlvm \"guru\" poweroff").status, 0);
}

// Machines "starting", "restoring", "saving", "paused" and "guru" (in guru
// meditation), each held in that state until the test's end.
class PASSING_STATE_TEST : public STATE_TEST {
 protected:
  void SetUp() override {
    STATE_TEST::SetUp();
    if (!HasFatalFailure()) start_passing_vms();
  }
  void TearDown() override {
    vbm("vboxsim-cleanup");
    if (saver.joinable()) saver.join();
    STATE_TEST::TearDown();
  }

  void start_passing_vms() {
    rules(
        "vm name=starting stuck=starting\n"
        "vm name=restoring stuck=restoring\n"
        "vm name=guru crash_after=0 kind=gurumeditation\n");
    for (const char* vm : {"starting", "restoring", "paused", "guru"}) {
      make_vm(vm, "#!/bin/sh\nsleep 30\n");
      ASSERT_EQ(
          vbm(std::string("startvm ") + dq(vm) + " --type headless").status, 0);
    }
    ASSERT_EQ(wait_state("restoring", "running"), "running");
    ASSERT_EQ(vbm("controlvm \"restoring\" savestate").status, 0);
    ASSERT_EQ(vbm("startvm \"restoring\" --type headless").status, 0);
    ASSERT_EQ(wait_state("paused", "running"), "running");
    ASSERT_EQ(vbm("controlvm \"paused\" pause").status, 0);
    ASSERT_EQ(wait_state("guru", "gurumeditation"), "gurumeditation");
    // The VM process reads the delay when it starts: saving lasts until the
    // VM processes are killed at the test's end.
    setenv("VBOXSIM_SAVE_DELAY", "30", 1);
    make_vm("saving", "#!/bin/sh\nsleep 30\n");
    ASSERT_EQ(vbm("startvm \"saving\" --type headless").status, 0);
    ASSERT_EQ(wait_state("saving", "running"), "running");
    saver = std::thread([&] { vbm("controlvm \"saving\" savestate"); });
    EXPECT_EQ(wait_state("saving", "saving"), "saving");
  }

  std::thread saver;
};

// The console powers down only a running, paused or stuck machine; in a
// passing state the machine and its VM process are left as they were.
TEST_F(PASSING_STATE_TEST, PowerOffTakesOnlyARunningPausedOrStuckMachine) {
  const struct {
    const char* vm;
    const char* state;  // before the request
    const char* name;   // as the refusal prints it; nullptr: powered off
  } rows[] = {
      {"starting", "starting", "Starting"},
      {"restoring", "restoring", "Restoring"},
      {"saving", "saving", "Saving"},
      {"paused", "paused", nullptr},
      {"guru", "gurumeditation", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.vm);
    EXPECT_EQ(state(row.vm), row.state);
    RUN_RESULT r = vbm(std::string("controlvm ") + dq(row.vm) + " poweroff");
    if (row.name) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(normalize(r.output),
                std::string("VBoxManage: error: Invalid machine state: ") +
                    row.name +
                    " (must be Running, Paused or Stuck)\n"
                    "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE "
                    "(0x80bb0002), component ConsoleWrap, interface IConsole, "
                    "callee nsISupports\n"
                    "VBoxManage: error: Context: "
                    "\"PowerDown(progress.asOutParam())\" at line <n> of file "
                    "VBoxManageControlVM.cpp\n");
      EXPECT_EQ(state(row.vm), row.state);
      EXPECT_NE(vm_pid(vm_log(row.vm)), 0);
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(state(row.vm), "poweroff");
    }
  }
}

// savestate pauses the machine first; that refusal is printed alone, without
// a code, with the MachineState number (one higher from 7.0 on).
TEST_F(PASSING_STATE_TEST, SaveStateOutsideRunningOrPausedIsRefusedInOneLine) {
  const struct {
    const char* vm;
    const char* version;
    const char* state;
    const char* line;
  } rows[] = {
      {"starting", "7.0.10", "starting",
       "Machine in invalid state 11 -- starting."},
      {"starting", "6.1.40", "starting",
       "Machine in invalid state 10 -- starting"},
      {"restoring", "7.2.4", "restoring",
       "Machine in invalid state 14 -- restoring."},
      {"restoring", "4.3.30", "restoring",
       "Machine in invalid state 13 -- restoring"},
      {"saving", "7.0.10", "saving", "Machine in invalid state 13 -- saving."},
      {"guru", "7.0.10", "gurumeditation",
       "Machine in invalid state 8 -- guru meditation."},
      {"guru", "5.2.44", "gurumeditation",
       "Machine in invalid state 7 -- guru meditation"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.vm) + " " + row.version);
    setenv("VBOXSIM_VERSION", row.version, 1);
    RUN_RESULT r = vbm(std::string("controlvm ") + dq(row.vm) + " savestate");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, std::string("VBoxManage: error: ") + row.line + "\n");
    EXPECT_EQ(state(row.vm), row.state);
    EXPECT_NE(vm_pid(vm_log(row.vm)), 0);
  }
}

TEST_F(STATE_TEST, VmProcessThatDiesIsAborted) {
  make_vm("victim");
  ASSERT_EQ(vbm("startvm \"victim\" --type headless").status, 0);
  ASSERT_EQ(wait_state("victim", "running"), "running");
  int pid = vm_pid(vm_log("victim"));
  ASSERT_GT(pid, 0);
  // SIGKILL cannot be caught, so the VM process has no chance to record a final state. "aborted"
  // must therefore be worked out from its absence.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(wait_state("victim", "aborted"), "aborted");
  // An aborted machine accepts changes to its settings, unlike a saved one.
  EXPECT_EQ(vbm("modifyvm \"victim\" --memory 64 ").status, 0);
}

TEST_F(STATE_TEST, CleanupKillsEveryVmProcess) {
  make_vm("left", "#!/bin/sh\nsleep 30\n");
  ASSERT_EQ(vbm("startvm \"left\" --type headless").status, 0);
  ASSERT_EQ(wait_state("left", "running"), "running");
  int pid = vm_pid(vm_log("left"));
  // The count is exact because each test has its own VirtualBox home, and this one started a
  // single machine.
  EXPECT_EQ(vbm("vboxsim-cleanup").output, "vboxsim: killed 1 VM processes\n");
  // The process may take a moment to vanish after the signal, so it gets up to one second.
  for (int i = 0; i < 100 && !process_gone(pid); ++i) usleep(10000);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(state("left"), "aborted");
}

// Each row takes a snapshot with a given version and start state, then checks the state seen while
// it is taken and the one the machine returns to. The options begin with a blank because they are
// appended straight after the snapshot name.
TEST_F(STATE_TEST, SnapshotPassesTheLiveOrOnlineState) {
  struct ROW {
    const char* version;
    bool paused;
    const char* options;  // of snapshot take
    const char* during;
  } rows[] = {
      // From 5.0 a running VM is paused for the snapshot unless --live.
      {"7.2.4", false, "", "onlinesnapshotting"},
      {"7.2.4", false, " --live", "livesnapshotting"},
      {"7.2.4", true, "", "onlinesnapshotting"},
      {"5.0.0", true, "", "onlinesnapshotting"},
      {"5.0.0", false, "", "onlinesnapshotting"},
      {"4.3.40", false, "", "livesnapshotting"},
      // ...and ends paused, not saved.
      {"4.3.40", true, "", "saving"},
  };
  setenv("VBOXSIM_SNAPSHOT_DELAY", "1", 1);  // wide enough to poll under load
  // All rows share one slot, so the counter gives each machine its own name, from snap_0 to
  // snap_6.
  int n = 0;
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + (row.paused ? " paused" : "") +
                 row.options);
    // Set before make_vm, so that the machine is created, started and snapshotted under the same
    // version.
    setenv("VBOXSIM_VERSION", row.version, 1);
    std::string name = "snap_" + std::to_string(n++);
    make_vm(name);
    ASSERT_EQ(vbm("startvm " + dq(name) + " --type headless").status, 0);
    ASSERT_EQ(wait_state(name, "running"), "running");
    if (row.paused) {
      ASSERT_EQ(vbm("controlvm " + dq(name) + " pause").status, 0);
    }
    // The command returns when the snapshot is complete, so it runs in a thread while this one
    // polls for the state in between.
    std::thread taker(
        [&] { vbm("snapshot " + dq(name) + " take orvik_600" + row.options); });
    // Two seconds cover the one second delay. If the state is missed, the last one seen is
    // returned and appears in the failure message.
    std::string seen = wait_state(name, row.during, 2);
    taker.join();
    EXPECT_EQ(seen, row.during);
    EXPECT_EQ(state(name), row.paused ? "paused" : "running");
    vbm("controlvm " + dq(name) + " poweroff");
  }
}

// From 7.0 a VM that dies while restoring keeps its saved state.
TEST_F(STATE_TEST, VmThatDiesRestoringIsAbortedSavedFromSevenOn) {
  struct ROW {
    const char* version;
    const char* after;
  } rows[] = {{"7.0.0", "aborted-saved"}, {"6.1.50", "aborted"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    setenv("VBOXSIM_VERSION", row.version, 1);
    // Resets the 30 seconds the previous pass left behind; the delay is then raised again below
    // for the start that gets killed.
    setenv("VBOXSIM_RESTORE_DELAY", "0.05", 1);
    std::string name = std::string("restore_") + row.version;
    make_vm(name);
    ASSERT_EQ(vbm("startvm " + dq(name) + " --type headless").status, 0);
    ASSERT_EQ(wait_state(name, "running"), "running");
    ASSERT_EQ(vbm("controlvm " + dq(name) + " savestate").status, 0);
    ASSERT_EQ(wait_state(name, "saved"), "saved");
    // Half a minute leaves ample time to find the process and kill it while it is still restoring.
    setenv("VBOXSIM_RESTORE_DELAY", "30", 1);
    ASSERT_EQ(vbm("startvm " + dq(name) + " --type headless").status, 0);
    ASSERT_EQ(state(name), "restoring");
    // The log was renewed by the second start, so this is the pid of the restoring process and not
    // of the one that saved the state.
    int pid = vm_pid(vm_log(name));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(wait_state(name, row.after), row.after);
    // The saved state is still there to be restored.
    if (std::string(row.after) == "aborted-saved") {
      ASSERT_EQ(vbm("startvm " + dq(name) + " --type headless").status, 0);
      EXPECT_EQ(state(name), "restoring");
    }
    // A machine that is restoring refuses poweroff, so the cleanup command is what ends it before
    // the next version.
    vbm("vboxsim-cleanup");
  }
}

// Both passes create a group, lower its limit to 20K and let the guest report 100000 received
// bytes. They differ in whether the network card names the group, and so in whether the limit has
// any effect.
TEST_F(STATE_TEST, BandwidthLimitShapesTrafficOnlyWhenTheNicNamesTheGroup) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "not named");
    std::string vm = named ? "shaped" : "free";
    make_vm(
        vm,
        "#!/bin/sh\necho \"rx 100000\" >> \"$VBOXSIM_GUEST_NET\"\nsleep 30\n");
    ASSERT_EQ(vbm("bandwidthctl " + dq(vm) + " add " + dq(vm + "_net") +
                  " --type network --limit 1024G ")
                  .status,
              0);
    if (named) {
      ASSERT_EQ(
          vbm("modifyvm " + dq(vm) + " --nicbandwidthgroup1 " + dq(vm + "_net"))
              .status,
          0);
    }
    ASSERT_EQ(vbm("bandwidthctl " + dq(vm) + " set " + dq(vm + "_net") +
                  " --limit 20K ")
                  .status,
              0);
    // Taken before startvm, so the measured time is at least as long as the machine has been
    // running, and the upper bound below errs on the generous side.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(vbm("startvm " + dq(vm) + " --type headless").status, 0);
    ASSERT_EQ(wait_state(vm, "running"), "running");
    // Gives the guest time to write its line and the counter time to move before the single query.
    usleep(300000);
    std::string stats = vbm("debugvm " + dq(vm) +
                            " statistics --pattern "
                            "\"/Devices/*/ReceiveBytes\" ")
                            .output;
    long long got = atoll(stats.c_str() + stats.find("c=\"") + 3);
    double elapsed = std::chrono::duration<double>(
                         std::chrono::steady_clock::now() - started)
                         .count();
    if (named) {
      // After half a second the bound is 20480 * 1.5 = 30720 bytes. From about 3.9 seconds on the
      // formula would pass 100000 and prove nothing, so it is capped at 99999.
      EXPECT_GT(got, 0);
      // 20 KB/s since the start plus a second's burst, and below the
      // unshaped 100000 bytes.
      EXPECT_LT(got, std::min(99999.0, 20480 * (elapsed + 1)));
    } else {
      EXPECT_EQ(got, 100000);
    }
    std::string info =
        vbm("showvminfo " + dq(vm) + " --machinereadable").output;
    EXPECT_EQ(mr_value(info, "nicbandwidthgroup1"), named ? vm + "_net" : "");
    // The group is listed with its limit in bytes, 20 * 1024 = 20480, whether or not a card uses
    // it.
    EXPECT_NE(info.find("BandwidthGroup0=\"" + vm + "_net\",Network,20480\n"),
              std::string::npos);
  }
}

TEST_F(STATE_TEST, CpuCapThrottlesTheGuest) {
  // A busy loop would take a whole processor if nothing held it back, so the time it gets shows
  // the cap at work.
  make_vm("burner", "#!/bin/sh\nwhile :; do :; done\n");
  ASSERT_EQ(vbm("startvm \"burner\" --type headless").status, 0);
  ASSERT_EQ(wait_state("burner", "running"), "running");
  ASSERT_EQ(vbm("controlvm \"burner\" cpuexecutioncap 20 ").status, 0);
  // Lets the new cap take effect before the first reading.
  usleep(100000);
  // The guest's CPU time over half a second of wall time.
  int pid = vm_pid(vm_log("burner"));
  // Reads the CPU time of the VM process's first child, which is the guest script, since the VM
  // process itself does not run the loop.
  auto guest_ticks = [pid]() {
    std::string children = read_file("/proc/" + std::to_string(pid) + "/task/" +
                                     std::to_string(pid) + "/children");
    int guest = atoi(children.c_str());
    std::string stat = read_file("/proc/" + std::to_string(guest) + "/stat");
    size_t paren = stat.rfind(')');
    long long utime = 0, stime = 0;
    // Starts at the state letter, field 3 of the stat line, and skips eleven fields up to 13;
    // fields 14 and 15 are the user and system time in clock ticks.
    sscanf(stat.c_str() + paren + 2,
           "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u "
           "%*u %lld %lld",
           &utime, &stime);
    return utime + stime;
  };
  long long before = guest_ticks();
  usleep(500000);
  long long used = guest_ticks() - before;
  long long hz = sysconf(_SC_CLK_TCK);
  // At 100 ticks a second, half a second holds 50 ticks; a cap of 20 percent allows about 10, and
  // the bound is 30. The slack absorbs uneven scheduling yet still fails an unthrottled loop. The
  // check for more than zero shows that the guest is slowed and not stopped.
  EXPECT_LT(used, hz * 0.5 * 0.6) << "ticks " << used;
  EXPECT_GT(used, 0);
}

}  // namespace

}  // namespace vboxsim
