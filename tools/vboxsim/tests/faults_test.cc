// Fault rules: command failures, delays, warnings and hangs; host quirks;
// VMs that fail, stick, crash, ignore requests or keep their lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

using FAULTS_TEST = SIM_TEST;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

TEST(RULE_PARSER, ParsesQuotedWordsAndRejectsBadLines) {
  RULE rule;
  std::string error;
  // The doubled backslash puts a backslash and an n into the rule text, and the parser must turn
  // the pair into a real line break. The last word, x, has no value and so gets "1".
  ASSERT_EQ(parse_rule("fail cmd=modifyvm times=2 text=\"two\\nlines\" x",
                       &rule, &error),
            0);
  EXPECT_EQ(rule.kind, "fail");
  EXPECT_EQ(rule.keys["text"], "two\nlines");
  EXPECT_EQ(rule.keys["x"], "1");
  // A comment line counts as parsed, but it must clear the kind: `rule` still holds "fail" from
  // the line before.
  EXPECT_EQ(parse_rule("  # comment", &rule, &error), 0);
  EXPECT_EQ(rule.kind, "");
  for (const char* bad : {"explode cmd=x", "fail times=1",
                          "warn cmd=x text=\"open", "set version"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(parse_rule(bad, &rule, &error), 0);
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(FAULTS_TEST, FailRulesAnswerWithTheirCode) {
  make_vm("f");
  // `want` may stand anywhere in the output. In two pairs of rows the rules differ only by the
  // word windows: service then answers 0x80080005 in place of 0x80040154, and rpc 0x800706ba in
  // place of 0x800706be.
  struct ROW {
    const char* rule;
    const char* cmd;
    const char* want;
  } rows[] = {
      {"fail cmd=modifyvm code=lock", "modifyvm \"f\" --memory 64 ",
       "VBoxManage: error: The machine 'f' is already locked for a session "
       "(or being unlocked)\nVBoxManage: error: Details: code "
       "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"},
      {"fail cmd=list arg=hostinfo code=0x80080005", "list hostinfo ",
       "VBoxManage: error: Failed to create the VirtualBox object!\n"
       "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005)"},
      {"fail cmd=list arg=hostinfo code=service", "list hostinfo ",
       "VBoxManage: error: Failed to create the VirtualBox object!\n"
       "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154)"
       " - Class not registered (extended info not available)\n"},
      {"fail cmd=list arg=hostinfo code=service windows", "list hostinfo ",
       "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005)"},
      {"fail cmd=showvminfo code=rpc", "showvminfo \"f\" --machinereadable ",
       "NS_ERROR_CALL_FAILED (0x800706be)"},
      {"fail cmd=showvminfo code=rpc windows",
       "showvminfo \"f\" --machinereadable ",
       "RPC_S_SERVER_UNAVAILABLE (0x800706ba)"},
      {"fail cmd=controlvm code=E_FAIL text=\"boom\"", "controlvm \"f\" pause",
       "VBoxManage: error: boom\nVBoxManage: error: Details: code E_FAIL "
       "(0x80004005)"},
      {"fail cmd=--version code=E_FAIL", "--version ", "(0x80004005)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    rules(std::string(row.rule) + "\n");
    // The machine was never started, yet the pause row must get "boom" and E_FAIL: the rule
    // answers in place of the refusal that a powered-off machine would give.
    RUN_RESULT r = vbm(row.cmd);
    EXPECT_NE(r.output.find(row.want), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 1);
  }
}

// The count has to be kept between VBoxManage calls. The first --memory call takes it from 2 to 1,
// --cpus does not match and leaves it at 1, the second --memory call takes it to 0, and the third
// goes through.
TEST_F(FAULTS_TEST, FailTimesIsUsedUpAcrossCalls) {
  make_vm("n");
  rules("fail cmd=modifyvm arg=--memory times=2 code=lock\n");
  EXPECT_NE(vbm("modifyvm \"n\" --memory 64 ").output.find("(0x80bb0007)"),
            std::string::npos);
  EXPECT_EQ(vbm("modifyvm \"n\" --cpus 2 ").status, 0);  // arg= does not match
  EXPECT_NE(vbm("modifyvm \"n\" --memory 64 ").output.find("(0x80bb0007)"),
            std::string::npos);
  EXPECT_EQ(vbm("modifyvm \"n\" --memory 64 ").status, 0);
}

TEST_F(FAULTS_TEST, DelayWarnAndHang) {
  rules(
      "delay cmd=list seconds=0.3\n"
      "warn cmd=list text=\"Warning: program compiled against libxml 212 "
      "using older 209\"\n"
      "hang cmd=snapshot\n");
  auto t0 = std::chrono::steady_clock::now();
  RUN_RESULT r = vbm("list extpacks");
  // Only a lower bound is checked, so a slow machine can lengthen the call without failing the
  // test.
  EXPECT_GE(seconds_since(t0), 0.3);
  EXPECT_EQ(r.output.rfind("Warning: program compiled against libxml 212 using "
                           "older 209\nExtension Packs: 1\n",
                           0),
            0u);
  pid_t pid = fork();
  if (pid == 0) {
    execlp("VBoxManage", "VBoxManage", "-q", "snapshot", "x", "list",
           static_cast<char*>(nullptr));
    // Reached only when the exec fails. _exit skips the exit handlers and does not flush the stdio
    // buffers copied from the test process.
    _exit(127);
  }
  // The child gets 0.3 s to start and reach the hang. Had the exec failed, the waitpid below would
  // normally return the child's pid instead of 0.
  usleep(300000);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still hanging
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // SIGKILL gives the child no chance to write anything, so the log entry with its status must
  // have been made before the kill.
  EXPECT_NE(command_log().find("\"snapshot\" \"x\" \"list\"\nstatus hang\n"),
            std::string::npos);
}

TEST_F(FAULTS_TEST, HostRules) {
  // `present` must occur in the output and `absent` must not. version_text is printed as given,
  // while set version takes a bare version and gets a revision added: 4.3.36_Debian comes out as
  // 4.3.36_Debianr105129.
  struct ROW {
    const char* rule;
    const char* cmd;
    const char* present;  // "" for none
    const char* absent;   // "" for none
  } rows[] = {
      {"host version_text=\"5.2.44r139111\"", "--version ", "5.2.44r139111\n",
       ""},
      {"host no_processor_count", "list hostinfo ",
       "Processor online count:", "\nProcessor count:"},
      {"host kernel_warning=vboxdrv", "--version ",
       "WARNING: The vboxdrv kernel module is not loaded.", ""},
      {"host kernel_warning=modules", "list hostinfo ",
       "WARNING: The VirtualBox kernel modules are not loaded.", ""},
      {"host kernel_warning=compilation", "list hostinfo ",
       "WARNING: The compilation of the vboxdrv.ko kernel module failed", ""},
      {"host compiled_older", "list hostinfo ",
       "Warning: program compiled against libxml 212 using older 209", ""},
      {"host no_extpack", "list extpacks", "Extension Packs: 0\n", "VBoxVRDP"},
      {"host no_bridged", "list bridgedifs", "", "Name:"},
      {"host no_guest_additions", "list systemproperties",
       "Default Guest Additions ISO:     \n", "VBoxGuestAdditions.iso"},
      {"set version 4.3.36_Debian", "--version ", "4.3.36_Debianr105129\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    rules(std::string(row.rule) + "\n");
    RUN_RESULT r = vbm(row.cmd);
    EXPECT_EQ(r.status, 0);
    if (*row.present) {
      EXPECT_NE(r.output.find(row.present), std::string::npos) << r.output;
    }
    // The guard is needed because find("") returns 0, not npos, so an empty `absent` would fail
    // the check.
    if (*row.absent) {
      EXPECT_EQ(r.output.find(row.absent), std::string::npos) << r.output;
    }
  }
  rules("");
  // The version line stays last, after the wrapper's warnings.
  write_file("elsewhere.txt", "host kernel_warning=vboxdrv\n");
  // The usual rules were emptied above, so the warning can come only from the file that
  // VBOXSIM_RULES names. The variable is unset right after the call to keep it from later
  // commands.
  setenv("VBOXSIM_RULES", (slot + "/elsewhere.txt").c_str(), 1);
  std::string out = vbm("--version ").output;
  unsetenv("VBOXSIM_RULES");
  EXPECT_EQ(out.rfind("WARNING: ", 0), 0u);
  EXPECT_NE(out.find("this problem is fixed.\n7.2.4r170995\n"),
            std::string::npos);
}

// Each signature has to show up twice: in what startvm prints and in the machine's log as the vrc
// of the failed power-up. The machine must end up powered off, not aborted.
TEST_F(FAULTS_TEST, SignatureFailsThePowerUp) {
  for (const char* sig :
       {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED",
        "VERR_VMX_NO_VMX", "VERR_SVM_IN_USE", "VERR_NO_MEMORY",
        "VERR_EM_NO_MEMORY"}) {
    SCOPED_TRACE(sig);
    rules(std::string("vm name=sig signature=") + sig + "\n");
    make_vm("sig");
    RUN_RESULT r = vbm("startvm \"sig\" --type headless");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("(0x80004005)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(sig), std::string::npos);
    EXPECT_EQ(state("sig"), "poweroff");
    EXPECT_NE(vm_log("sig").find(std::string("Power up failed (vrc=") + sig),
              std::string::npos);
    // The next round makes a machine of the same name, so this one has to go first.
    vbm("unregistervm \"sig\" --delete ");
  }
}

// The reason for a refusal lands in one of two logs. Without the driver the error names the
// machine component and VBoxStartup.log explains it; with a missing bridged interface it names the
// console and VBox.log explains it.
TEST_F(FAULTS_TEST, StartRefusedWithoutTheDriverOrTheBridgedInterface) {
  struct ROW {
    const char* rule;
    const char* adapter;  // null: NAT
    const char* error;    // the first error line, after the VM's name
    const char* component;
    const char* log;  // the file in Logs that tells why
    const char* why;
  } rows[] = {
      {"host kernel_warning=vboxdrv", nullptr,
       "' has terminated unexpectedly during startup with exit code 1 (0x1)",
       "component MachineWrap, interface IMachine", "VBoxStartup.log",
       "VERR_VM_DRIVER_NOT_INSTALLED (-1908)"},
      {"host kernel_warning=chardev", nullptr,
       "' has terminated unexpectedly during startup with exit code 1 (0x1)",
       "component MachineWrap, interface IMachine", "VBoxStartup.log",
       "VERR_VM_DRIVER_NOT_INSTALLED (-1908)"},
      {"", "",
       "Nonexistent host networking interface, name '' "
       "(VERR_INTERNAL_ERROR)",
       "component ConsoleWrap, interface IConsole", "VBox.log",
       "Power up failed (vrc=VERR_INTERNAL_ERROR, hrc=NS_ERROR_FAILURE"},
      {"", "nonesuch9",
       "Nonexistent host networking interface, name 'nonesuch9' "
       "(VERR_INTERNAL_ERROR)",
       "component ConsoleWrap, interface IConsole", "VBox.log",
       "Power up failed (vrc=VERR_INTERNAL_ERROR, hrc=NS_ERROR_FAILURE"},
      {"host no_bridged", "lo",
       "Nonexistent host networking interface, name "
       "'lo' (VERR_INTERNAL_ERROR)",
       "component ConsoleWrap, interface IConsole", "VBox.log",
       "Power up failed (vrc=VERR_INTERNAL_ERROR, hrc=NS_ERROR_FAILURE"},
  };
  int n = 0;
  for (const ROW& row : rows) {
    const std::string vm = "refused" + std::to_string(n++);
    SCOPED_TRACE(vm + " " + row.rule);
    rules(std::string(row.rule) + "\n");
    make_vm(vm);
    // Tests the pointer, not the text: "" still switches the card to bridged, with no interface
    // named, while null leaves the network as make_vm set it.
    if (row.adapter) {
      ASSERT_EQ(vbm("modifyvm " + dq(vm) + " --nic1 bridged --bridgeadapter1 " +
                    dq(row.adapter) + " ")
                    .status,
                0);
    }
    RUN_RESULT r = vbm("startvm " + dq(vm) + " --type headless");
    EXPECT_EQ(r.status, 1);
    // row.error starts with a closing quote in the driver rows, so row 0 reads "The virtual
    // machine 'refused0' has terminated unexpectedly". The interface rows have an adapter, and
    // their error follows "VBoxManage: error: " directly.
    const std::string want =
        "Waiting for VM \"" + vm + "\" to power on...\nVBoxManage: error: " +
        (row.adapter ? "" : "The virtual machine '" + vm) + row.error +
        "\nVBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), " +
        row.component + "\n";
    // Kernel module warnings may come before this text, so the comparison starts at "Waiting" and
    // then demands an exact match to the end.
    EXPECT_EQ(r.output.substr(r.output.find("Waiting")), want);
    EXPECT_EQ(state(vm), "poweroff");
    EXPECT_NE(read_file(slot + "/" + vm + "/Logs/" + row.log).find(row.why),
              std::string::npos);
  }
  // A bridged adapter the host has starts as usual.
  rules("");
  std::string listing = vbm("list bridgedifs").output;
  size_t at = listing.find("Name:");
  if (at == std::string::npos) return;  // a host without interfaces
  // Takes what follows the five characters of "Name:" up to the line's end. With "Name:   eth0" at
  // 0 the line break is at 12, so 7 characters are taken, and the next line strips the three
  // spaces.
  std::string name = listing.substr(at + 5, listing.find('\n', at) - at - 5);
  name = name.substr(name.find_first_not_of(' '));
  make_vm("bridged");
  ASSERT_EQ(vbm("modifyvm \"bridged\" --nic1 bridged --bridgeadapter1 " +
                dq(name) + " ")
                .status,
            0);
  EXPECT_EQ(vbm("startvm \"bridged\" --type headless").status, 0);
}

TEST_F(FAULTS_TEST, StuckCrashedAndStubbornVms) {
  rules(
      "vm name=stuck stuck=starting\n"
      "vm name=crash crash_after=0.1\n"
      "vm name=guru crash_after=0.1 kind=gurumeditation\n"
      "vm name=deaf ignore=poweroff\n"
      "vm name=nosave ignore=savestate\n");
  for (const char* vm : {"stuck", "crash", "guru", "deaf", "nosave"}) {
    make_vm(vm);
    ASSERT_EQ(vbm(std::string("startvm ") + dq(vm) + " --type headless").status,
              0);
  }
  EXPECT_EQ(wait_state("crash", "aborted"), "aborted");
  EXPECT_EQ(wait_state("guru", "gurumeditation"), "gurumeditation");
  // Read after two other machines have started and crashed, so this one has had time to leave
  // starting if the rule did not hold it there.
  EXPECT_EQ(state("stuck"), "starting");
  ASSERT_EQ(wait_state("deaf", "running"), "running");
  ASSERT_EQ(wait_state("nosave", "running"), "running");
  // An ignored request still reports success, so a caller can tell only from the state that
  // nothing happened.
  EXPECT_EQ(vbm("controlvm \"deaf\" poweroff").status, 0);
  EXPECT_EQ(vbm("controlvm \"nosave\" savestate").status, 0);
  usleep(200000);
  EXPECT_EQ(state("deaf"), "running");
  EXPECT_EQ(state("nosave"), "running");
  // ignore= covers just the request it names: this machine would not save, but it still powers
  // off.
  EXPECT_EQ(vbm("controlvm \"nosave\" poweroff").status, 0);
  EXPECT_EQ(state("nosave"), "poweroff");
}

TEST_F(FAULTS_TEST, LogRulesAndLingeringLock) {
  rules(
      "vm name=quiet no_pid_line\n"
      "vm name=oom oom_after=0.05\n"
      "vm name=sticky locked_after_poweroff=4\n");
  for (const char* vm : {"quiet", "oom", "sticky"}) {
    make_vm(vm);
    ASSERT_EQ(vbm(std::string("startvm ") + dq(vm) + " --type headless").status,
              0);
    ASSERT_EQ(wait_state(vm, "running"), "running");
  }
  EXPECT_EQ(vm_log("quiet").find("Process ID: "), std::string::npos);
  // The oom machine has no no_pid_line rule and serves as the control: its log does have the line,
  // so the rule accounts for its absence from the other log.
  EXPECT_NE(vm_log("oom").find("Process ID: "), std::string::npos);
  std::string log;
  // Polls every 10 ms for about 1 s at most, as the line is due only 0.05 s into the run. If it
  // never comes, the check after the loop fails.
  for (int i = 0;
       i < 100 && log.find("EXIT_OUT_OF_MEMORY") == std::string::npos; ++i) {
    usleep(10000);
    log = vm_log("oom");
  }
  EXPECT_NE(log.find("EXIT_OUT_OF_MEMORY"), std::string::npos);
  ASSERT_EQ(vbm("controlvm \"sticky\" poweroff").status, 0);
  EXPECT_EQ(state("sticky"), "poweroff");
  // The state already reads poweroff while the session is still locked, so a client that looks
  // only at the state runs into this error.
  EXPECT_NE(vbm("modifyvm \"sticky\" --memory 64 ").output.find("(0x80bb0007)"),
            std::string::npos);
  // The window is wide so that a loaded machine still asks inside it.
  usleep(4500000);
  // The 4.5 s pause outlasts the 4 s lock, so the command refused before now goes through.
  EXPECT_EQ(vbm("modifyvm \"sticky\" --memory 64 ").status, 0);
}

}  // namespace

}  // namespace vboxsim
