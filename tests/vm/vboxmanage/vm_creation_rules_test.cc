// The decisions inside build_vm, fed directly, and hostile names passed
// through to the simulator.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "initdata/init_data.h"
#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/vboxmanage/sim_vm.h"
#include "vm/vbm_recorder.h"
#include "vm/vboxmanage/vbox_vm.h"
#include "vm/vboxmanage/vm_creation.h"

namespace {

const char kNoExtensions[] =
    "Hardware acceleration CPU extensions not detected. Disabling VirtualBox "
    "hardware acceleration support.";
const char kHypervisor[] =
    "Running under Hypervisor. Disabling VirtualBox hardware acceleration "
    "support.";
const char kFailedBefore[] =
    "Hardware acceleration failed with previous execution. Disabling "
    "VirtualBox hardware acceleration support.";
const char kLegacy[] =
    "Legacy fallback configuration detected. Disabling VirtualBox hardware "
    "acceleration support.";
const char kUpgrade[] =
    "NOTE: Upgrading to ORVIK 7.2.16 or better may re-enable hardware "
    "acceleration.";

// The features must name vmx or svm and must not name hypervisor; breaking both logs both
// messages. The legacy rule needs a client before 7.2.17 and exactly one CPU. The version is
// compared by major number first, so 6.9.99 is older, and the CPU text is compared whole, so "10"
// is not taken for "1".
TEST(ACCELERATION_DECISION_TEST, FollowsFeaturesClientAndCpuCount) {
  struct ROW {
    const char* features;
    int client[3];
    bool failed_before;
    const char* cpus;
    bool off;
    std::vector<std::string> log;
  };
  const ROW rows[] = {
      {"fpu vmx sse2", {7, 4, 0}, false, "2", false, {}},
      {"fpu svm sse2", {7, 4, 0}, false, "1", false, {}},
      {"fpu sse2", {7, 4, 0}, false, "2", true, {kNoExtensions}},
      {"vmx hypervisor", {7, 4, 0}, false, "2", true, {kHypervisor}},
      {"sse2 hypervisor",
       {7, 4, 0},
       false,
       "2",
       true,
       {kNoExtensions, kHypervisor}},
      {"vmx", {7, 2, 17}, true, "2", true, {kFailedBefore}},
      {"vmx", {7, 2, 17}, false, "1", false, {}},
      {"vmx", {7, 10, 0}, false, "1", false, {}},
      {"vmx", {7, 2, 16}, false, "1", true, {kLegacy, kUpgrade}},
      {"vmx", {6, 9, 99}, false, "1", true, {kLegacy, kUpgrade}},
      // Older clients never report a failed start, so the flag is not read.
      {"vmx", {7, 2, 16}, true, "2", false, {}},
      {"vmx", {7, 2, 16}, false, "10", false, {}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.features) + " client " +
                 std::to_string(row.client[0]) + "." +
                 std::to_string(row.client[1]) + "." +
                 std::to_string(row.client[2]) + " cpus " + row.cpus);
    INIT_DATA init;
    snprintf(init.host_info.p_features, sizeof(init.host_info.p_features), "%s",
             row.features);
    init.major_version = row.client[0];
    init.minor_version = row.client[1];
    init.release = row.client[2];
    init.vm_extensions_disabled = row.failed_before;
    STDERR_CAPTURE capture;
    const bool off = vboxmanage::acceleration_must_be_off(init, row.cpus);
    const std::string err = capture.stop();
    EXPECT_EQ(off, row.off);
    // Compares the full list, so a missing, extra or reordered message fails as well.
    EXPECT_EQ(log_messages(err), row.log);
  }
}

// A job that forwards every host port leaves none for the web application:
// after a bounded search its forward is left out and the job's stay.
TEST(WEB_APPLICATION_FORWARD_TEST, IsLeftOutWhenTheJobHoldsEveryHostPort) {
  vboxmanage::VBOX_VM vm;
  vm.vm_instance_name = "vm";
  vm.enable_network = true;
  vm.pf_guest_port = 80;
  vm.pf_host_port = 8080;  // as kept from an earlier run
  // Fills the whole range of valid host ports, 1 to 65535, so that no search can find a free one.
  for (int32_t port = 1; port <= 65535; port++) {
    VBOX_PORT_FORWARD forward;
    forward.host_port = port;
    forward.guest_port = port;
    vm.port_forwards.push_back(forward);
  }
  int rules = 0;
  // The recorder takes the commands in place of a real run and returns 0, as if each had worked.
  // It counts the forwarding rules, one for each port.
  set_vbm_recorder([&rules](const std::string& command, bool, std::string&) {
    if (command.find(" --natpf1 ") != std::string::npos) rules++;
    return 0;
  });
  STDERR_CAPTURE capture;
  EXPECT_EQ(vboxmanage::add_port_forwards(vm), 0);
  const std::vector<std::string> lines = log_messages(capture.stop());
  // Removes the recorder before the test ends, because it holds a reference to the local counter.
  set_vbm_recorder(VBM_RECORDER());

  // Exactly the job's own rules: the web application's forward would have made it 65536.
  EXPECT_EQ(rules, 65535);
  EXPECT_EQ(vm.port_forwards.size(), 65535u);
  EXPECT_EQ(vm.pf_host_port, 0);  // nothing to publish
  int moved = 0;
  for (const std::string& line : lines) {
    // rfind with position 0 tests for a prefix. The message that the forward is left out starts
    // "web application forward to", so it is not counted.
    moved += line.rfind("web application forward of host port ", 0) == 0;
  }
  // That is the kept port 8080 and 16 picked ones, which is the bound of the search.
  EXPECT_EQ(moved, 17);  // the kept port, then each port picked
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "web application forward of host port 8080 to guest port 80 "
            "moved: the forward of host port 8080 to guest port 8080 comes "
            "first");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "web application forward to guest port 80 left out: no "
                      "free host port outside the job's forwards"),
            lines.end());
}

TEST(STORAGE_CONTROLLER_EXTRAS_TEST, DependOnTypeAndVersion) {
  struct ROW {
    const char* type;
    const char* version;
    const char* extras;
  };
  // Type names match in all lower or all upper case, so "Sata" gets no extras, like an unlisted
  // type. An unreadable version gets the newer port count option. The space after "off" is part of
  // the result even when nothing follows it.
  const ROW rows[] = {
      {"ide", "7.2.4", ""},
      {"sata", "4.2.16", "--hostiocache off --sataportcount 3"},
      {"SATA", "4.2.0", "--hostiocache off --sataportcount 3"},
      // storagectl has known only --portcount since 4.3.0.
      {"sata", "4.3.0", "--hostiocache off --portcount 3"},
      {"sata", "4.3.1", "--hostiocache off --portcount 3"},
      {"sata", "Unknown", "--hostiocache off --portcount 3"},
      {"scsi", "4.2.16", "--hostiocache off "},
      {"SCSI", "7.2.4", "--hostiocache off "},
      {"sas", "5.2.44", "--hostiocache off "},
      {"SAS", "5.2.44", "--hostiocache off "},
      {"Sata", "7.2.4", ""},
      {"floppy", "7.2.4", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " on " + row.version);
    vboxmanage::VBOX_VM vm;
    vm.detected_version = row.version;
    EXPECT_EQ(vboxmanage::storage_controller_extras(vm, row.type), row.extras);
  }
}

// How the simulator's command log shows an argument it received.
std::string as_logged(const std::string& value) {
  std::string text = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') text += '\\';
    text += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return text + "\"";
}

// Commands run in the slot, so a hidden one would leave the marker there.
const char kMarker[] = "pwned";

// Builds a VM whose name, description, floppy file and working directory all hold shell syntax.
// Each test may change a field, then calls build, which also looks for the marker, and searches
// the simulator's command log for what arrived.
class HOSTILE_NAME_TEST : public SIM_VM_TEST {
 protected:
  void SetUp() override {
    SIM_VM_TEST::SetUp();
    const std::string touch = std::string("touch ") + kMarker;
    // Each way of starting a second command gets its own touch: substitution, backquotes, a
    // semicolon and &&. Both kinds of quote, a backslash and a tab test the quoting itself. There
    // is no slash, so the text can also serve as a single directory or file name.
    hostile = "a\"b'c $(" + touch + ") `" + touch + "` \\ ; " + touch + " && " +
              touch + "\tx";
    hostile_slot = slot + "/slot " + hostile;
    ASSERT_EQ(mkdir(hostile_slot.c_str(), 0755), 0);
    // From here relative paths, the marker included, resolve inside the hostile directory, so its
    // name becomes part of every absolute path the build sends.
    ASSERT_EQ(chdir(hostile_slot.c_str()), 0);
    write_file("vm_image.vdi", std::string(4096, '\0'));
    mkdir("shared", 0755);
    // The VM keeps a pointer to the fixture's init. That is declared before vm and so is destroyed
    // after it.
    vm.init_data = &init;
    snprintf(init.host_info.p_features, sizeof(init.host_info.p_features),
             "vmx");
    init.major_version = 7;
    init.minor_version = 4;
    vm.vm_base_name = "vm " + hostile;
    vm.vm_base_description = "desc " + hostile;
    vm.os_name = "Linux26";
    vm.memory_size_mb = 256;
    vm.cpu_count_text = "1";
    vm.disk_file = "vm_image.vdi";
    vm.floppy_file = "floppy " + hostile + ".img";
    vm.enable_floppyio = vm.enable_shared_directory = true;
    vm.detected_version = "7.2.4";
  }
  void TearDown() override {
    // Goes back to the slot itself before the base class takes it down, as the test still stands
    // in a directory below it.
    EXPECT_EQ(chdir(slot.c_str()), 0);
    SIM_VM_TEST::TearDown();
  }

  int build() {
    MANUAL_CLOCK clock;
    STDERR_CAPTURE capture;
    const int result = vm.build_vm();
    capture.stop();
    // Runs after every build, whether it worked or not, so a test cannot forget it.
    EXPECT_NE(access(kMarker, F_OK), 0) << "a hidden command ran";
    return result;
  }

  // Every argument in the simulator's command log, whole.
  void expect_received(const std::vector<std::string>& args) {
    // The log shows arguments as the simulator received them, after the shell has split the
    // command line; the replay would show only the text that was sent.
    const std::string calls = read_file(vbox_home + "/vboxsim-commands.log");
    for (const std::string& arg : args) {
      EXPECT_NE(calls.find(arg), std::string::npos) << arg;
    }
  }

  std::string hostile, hostile_slot;
  INIT_DATA init;
  vboxmanage::VBOX_VM vm;
};

TEST_F(HOSTILE_NAME_TEST, NamesDescriptionAndPathsReachVirtualBoxUnchanged) {
  EXPECT_EQ(build(), 0);
  // Option and value are searched as one string, so each value must arrive whole and directly
  // after its own option. Relative file names are expected as absolute paths.
  expect_received(
      {"\"--name\" " + as_logged(vm.vm_base_name),
       "\"--basefolder\" " + as_logged(hostile_slot),
       "\"--description\" " + as_logged(vm.vm_base_description),
       "\"--medium\" " + as_logged(hostile_slot + "/" + vm.floppy_file),
       "\"--hostpath\" " + as_logged(hostile_slot + "/shared"),
       "\"add\" " + as_logged(vm.vm_base_name + "_net")});
}

// No argument can carry a line feed through the shell or the records, so
// nothing that holds one is sent at all.
TEST_F(HOSTILE_NAME_TEST, LineFeedInANameStopsTheBuildBeforeItIsSent) {
  vm.vm_base_name = "vm\n" + hostile;
  EXPECT_NE(build(), 0);
  const std::string calls = read_file(vbox_home + "/vboxsim-commands.log");
  // The log writes a line feed as \n, so the search uses that escaped form. The second search
  // shows that the machine was not even created.
  EXPECT_EQ(calls.find("\"vm\\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("createvm"), std::string::npos) << calls;
}

TEST_F(HOSTILE_NAME_TEST, CpuCountThatIsNoNumberStaysOneArgument) {
  vm.cpu_count_text = std::string("1; touch ") + kMarker;
  // The build fails on the bad count, yet the text must have arrived as one quoted argument,
  // semicolon included, rather than being split into a second command.
  EXPECT_NE(build(), 0);
  expect_received({"\"--cpus\" " + as_logged(vm.cpu_count_text)});
}

}  // namespace
