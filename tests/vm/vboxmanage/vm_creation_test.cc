// build_vm against the simulator: one golden fixture per job configuration
// (tests/fixtures/golden/*.txt) holds the job, the host facts, the
// simulator's rules and the expected result, commands, log lines and
// machine settings.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "floppy/floppy_channel.h"
#include "initdata/init_data.h"
#include "tests/support/golden_file.h"
#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/vm/vboxmanage/sim_vm.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

// The name that {vm} in a fixture stands for and that configure() gives the machine, so that
// expected and real commands agree.
const char kVmName[] = "orvik_0123456789abcdef";

// True when `listing` holds `line`; "{n}" in it stands for any index (the
// NAT engine lists its rules by name, so a rule on a chosen port has no
// fixed place).
bool listing_has(const std::string& listing, const std::string& line) {
  size_t hole = line.find("{n}");
  if (hole == std::string::npos) {
    // The newlines on both sides make this a match of a whole line, so `listing` must itself begin
    // with a newline or its first line is never found.
    return listing.find("\n" + line + "\n") != std::string::npos;
  }
  const std::string head = "\n" + line.substr(0, hole);
  const std::string tail = line.substr(hole + 3) + "\n";
  // Tries each place where the head occurs, since the first may belong to another rule whose tail
  // differs.
  for (size_t at = listing.find(head); at != std::string::npos;
       at = listing.find(head, at + 1)) {
    size_t digits = at + head.size();
    size_t end = listing.find_first_not_of("0123456789", digits);
    // At least one digit must fill the hole: "a{n}b" matches "a12b" but not "ab". The tail ends in
    // a newline, so a longer line does not match either.
    if (end > digits && listing.compare(end, tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Needs the keys client, vm_extensions_disabled and p_features in `host`, as at() throws without
// them; host_facts() has a default for each. A client of "7.4.0" becomes major 7, minor 4, release
// 0. Features too long for the array are cut.
void set_client(INIT_DATA& init,
                const std::map<std::string, std::string>& host) {
  init.clear();
  init.slot = 3;
  sscanf(host.at("client").c_str(), "%d.%d.%d", &init.major_version,
         &init.minor_version, &init.release);
  init.vm_extensions_disabled = host.at("vm_extensions_disabled") == "1";
  snprintf(init.host_info.p_features, sizeof(init.host_info.p_features), "%s",
           host.at("p_features").c_str());
}

// Runs one fixture per parameter. The test body loads `sections` first, because section(),
// host_facts() and configure() all draw on it; build_vm() then runs once, and its results are
// compared with the remaining sections.
class VM_CREATION_TEST : public SIM_VM_TEST,
                         public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SIM_VM_TEST::SetUp();
    // These names match the defaults in host_facts(), as does project/scratch below. The floppy
    // image is not made here; the test checks its size after build_vm().
    for (const char* file : {"vm_image.vdi", "vm_isocontext.iso",
                             "vm_cache.vdi", "VBoxGuestAdditions.iso"}) {
      write_file(file, std::string(4096, '\0'));
    }
    mkdir("shared", 0755);
    mkdir("project", 0755);
    mkdir("project/scratch", 0755);
  }
  // The fixture's text with {slot} and {vm} filled in.
  std::string section(const std::string& name) {
    // A section that the fixture lacks reads as empty text, because operator[] inserts it.
    std::string text = replace_all(sections[name], "{slot}", slot);
    return replace_all(text, "{vm}", kVmName);
  }

  // Replay lines end in "$" in the fixture so that their trailing blanks
  // stay visible.
  std::string expected_replay() {
    return replace_all(section("replay"), "$\n", "\n");
  }

  // Host facts: the fixture's, over these defaults.
  std::map<std::string, std::string> host_facts() {
    std::map<std::string, std::string> host = {
        {"vm_base_description", "job_result_0"},
        {"cpu_count_text", "2"},
        {"disk_file", "vm_image.vdi"},
        {"iso_file", "vm_isocontext.iso"},
        {"cache_file", "vm_cache.vdi"},
        {"floppy_file", "vm_floppy_3.img"},
        {"guest_additions_iso", ""},
        {"scratch_dir", slot + "/project/scratch"},
        {"detected_version", "7.2.4"},
        {"client", "7.4.0"},
        {"vm_extensions_disabled", "0"},
        {"p_features", "fpu vme pse msr pae sse2 vmx"},
    };
    // A fact in the fixture replaces the default of the same key; a key that neither configure()
    // nor set_client() reads has no effect.
    for (const auto& fact : read_settings(section("host"))) {
      host[fact.first] = fact.second;
    }
    return host;
  }

  void configure(vboxmanage::VBOX_VM& vm) {
    write_file("vbox_job.xml", section("job"));
    ASSERT_EQ(vm.parse(), 0);
    std::map<std::string, std::string> host = host_facts();
    // The host facts are assigned after parse(), so they stand whatever the job file led it to set
    // in these fields.
    vm.vm_base_name = kVmName;
    vm.vm_base_description = host["vm_base_description"];
    vm.cpu_count_text = host["cpu_count_text"];
    vm.disk_file = host["disk_file"];
    vm.iso_file = host["iso_file"];
    vm.cache_file = host["cache_file"];
    vm.floppy_file = host["floppy_file"];
    vm.guest_additions_iso = host["guest_additions_iso"];
    vm.scratch_dir = host["scratch_dir"];
    vm.detected_version = host["detected_version"];
    vm.vbox_home_dir = vbox_home;
    set_client(client, host);
    // The controller gets a pointer to a member of the fixture, which outlives the `vm` local to
    // the test body.
    vm.init_data = &client;
  }

  // Expected text with the ports that build_vm chose filled in; each one
  // that the fixture expects must be a real port.
  std::string with_ports(const std::string& text,
                         const vboxmanage::VBOX_VM& vm) {
    // The ports are known only after build_vm(), so the fixture holds placeholders. Only a
    // placeholder that occurs has its port checked, for 1 to 65535; a job without forwarding may
    // leave it unset.
    if (text.find("{pf_port}") != std::string::npos) {
      EXPECT_GT(vm.pf_host_port, 0);
      EXPECT_LT(vm.pf_host_port, 65536);
    }
    if (text.find("{rdp_port}") != std::string::npos) {
      EXPECT_GT(vm.remote_desktop_port, 0);
      EXPECT_LT(vm.remote_desktop_port, 65536);
    }
    std::string filled =
        replace_all(text, "{pf_port}", std::to_string(vm.pf_host_port));
    filled = replace_all(filled, "{iface}", first_bridged_interface());
    return replace_all(filled, "{rdp_port}",
                       std::to_string(vm.remote_desktop_port));
  }

  // What the simulator lists first: the host's own interfaces.
  std::string first_bridged_interface() {
    const std::string list = vboxmanage("list bridgedifs");
    size_t at = list.find("Name:");
    if (at == std::string::npos) return "";
    // Skips the five characters of "Name:" and the padding after them, so "Name:    eth0" gives
    // "eth0".
    at = list.find_first_not_of(' ', at + 5);
    return list.substr(at, list.find('\n', at) - at);
  }

  std::map<std::string, std::string> sections;
  INIT_DATA client;  // what the driver would hand the controller
};

TEST_P(VM_CREATION_TEST, WritesTheGoldenCommandsAndLog) {
  const std::string path =
      std::string(KELDRUN_FIXTURES_DIR) + "/golden/" + GetParam() + ".txt";
  sections = read_sections(read_file(path));
  // Must come before the first section("replay"), which would insert the missing key and make this
  // check pass.
  ASSERT_TRUE(sections.count("replay")) << path;
  write_rules(section("rules"));
  vboxmanage::VBOX_VM vm;
  configure(vm);
  MANUAL_CLOCK clock;

  // Captures standard error around build_vm() alone, so that the log compared below holds no lines
  // from the set-up.
  STDERR_CAPTURE capture;
  const int result = vm.build_vm();
  const std::string err = capture.stop();

  // An empty result section counts as 0, since strtol() finds no digits in it.
  EXPECT_EQ(result, strtol(section("result").c_str(), nullptr, 10));
  EXPECT_EQ(replay(), with_ports(expected_replay(), vm));
  EXPECT_EQ(joined(log_messages(err)), with_ports(section("log"), vm));
  // The simulator took every command: the settings show the result.
  const std::string info = "\n" + vboxmanage("showvminfo \"" + vm.vm_base_name +
                                             "\" --machinereadable");
  // Each expected line must be somewhere in the listing. Order and additional settings are not
  // compared, so a fixture cannot state here that a setting is absent.
  std::istringstream expected(with_ports(section("vminfo"), vm));
  for (std::string line; std::getline(expected, line);) {
    EXPECT_TRUE(listing_has(info, line)) << line << "\nin\n" << info;
  }
  // configure() assigns only the base name, so the instance name has to come from the controller.
  EXPECT_EQ(vm.vm_instance_name, vm.vm_base_name);
  // The forward to pf_guest_port must be the last entry of port_forwards and carry the host port
  // that was chosen. A refused build is left out, as it may have stopped before that.
  if (result == 0 && vm.enable_network && vm.pf_guest_port) {
    EXPECT_EQ(vm.port_forwards.back().host_port, vm.pf_host_port);
    EXPECT_EQ(vm.port_forwards.back().guest_port, vm.pf_guest_port);
  }
  EXPECT_EQ(vm.floppy_channel != nullptr, vm.enable_floppyio);
  struct stat image;
  // A channel can exist without being usable, and then there is no image to measure. The stat() is
  // asserted because `image` is uninitialized if it fails.
  if (vm.floppy_channel && vm.floppy_channel->is_usable()) {
    ASSERT_EQ(stat(vm.floppy_file.c_str(), &image), 0);
    EXPECT_EQ(image.st_size, floppy::kFloppyImageSize);
  }
}

// Each name is both the fixture's file name without ".txt" and the suffix of the test's name, so
// it must be unique and hold only letters, digits and underscores. A new fixture runs only once it
// is listed here.
INSTANTIATE_TEST_SUITE_P(
    Golden, VM_CREATION_TEST,
    ::testing::Values("default_ide", "iso_cache_4_2_16", "iso_cache_5_2_44",
                      "iso_unknown_version", "bridged", "bridged_no_interface",
                      "nat_port_forwards", "overlapping_forwards",
                      "network_off_keeps_forwards", "floppy",
                      "floppy_not_creatable", "remote_desktop_extpack",
                      "remote_desktop_no_extpack", "shared_scratch",
                      "scratch_standalone", "guest64_no_vmx",
                      "guest32_hypervisor", "client_7_2_16_one_cpu",
                      "memory_refused", "memory_missing", "memory_out_of_range",
                      "best_effort_refused", "bandwidth_attach_refused"),
    [](const ::testing::TestParamInfo<const char*>& row) {
      return std::string(row.param);
    });

}  // namespace
