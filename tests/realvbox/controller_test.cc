// keldrun's VBoxManage controller against a real VirtualBox: the host
// check, the VM of each job shape read back from VirtualBox, registration,
// snapshots and the start that fails without the kernel driver.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "floppy/floppy_channel.h"
#include "initdata/init_data.h"
#include "tests/realvbox/real_vbox.h"
#include "tests/support/golden_file.h"
#include "tests/support/manual_clock.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "vm/vboxmanage/snapshots.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

const char kVmName[] = "orvik_0123456789abcdef";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An ISO 9660 image with nothing on it: the two volume descriptors that
// VirtualBox looks for.
void make_iso(const std::string& path) {
  std::string image(2048 * 20, '\0');
  image.replace(0x8000, 7,
                "\x01"
                "CD001"
                "\x01",
                7);
  image.replace(0x8800, 7,
                "\xff"
                "CD001"
                "\x01",
                7);
  write_file(path, image);
}

class REAL_CONTROLLER_TEST : public REAL_VBOX_TEST {
 protected:
  void SetUp() override {
    REAL_VBOX_TEST::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    make_vdi("vm_image.vdi");
    make_vdi("vm_cache.vdi");
    make_iso("vm_isocontext.iso");
    make_iso("VBoxGuestAdditions.iso");
    mkdir("shared", 0755);
    mkdir("project", 0755);
    mkdir("project/scratch", 0755);
    client.slot = 3;
    client.major_version = 7;
    client.minor_version = 4;
    snprintf(client.host_info.p_features, sizeof(client.host_info.p_features),
             "%s", "fpu vme pse msr pae sse2 vmx");
    vm.init_data = &client;
    vm.vm_base_name = vm.vm_instance_name = kVmName;
    vm.vm_base_description = "job_result_0";
    vm.cpu_count_text = "2";
    vm.disk_file = "vm_image.vdi";
    vm.iso_file = "vm_isocontext.iso";
    vm.cache_file = "vm_cache.vdi";
    vm.floppy_file = "vm_floppy_3.img";
    vm.scratch_dir = slot + "/project/scratch";
  }

  // The host check, as the driver runs it first.
  void check_host() {
    ASSERT_EQ(vm.prepare_host_environment(), 0);
    std::string message;
    ASSERT_TRUE(vm.host_is_ready(message)) << message;
  }

  // Reads `job` and builds its VM; build_vm's result.
  int build(const std::string& job) {
    write_file("vbox_job.xml", job);
    EXPECT_EQ(vm.parse(), 0);
    STDERR_CAPTURE capture;
    int r = vm.build_vm();
    log = capture.stop();
    return r;
  }

  MANUAL_CLOCK clock;  // the retries of refused commands pass at once
  INIT_DATA client;
  vboxmanage::VBOX_VM vm;
  std::string log;
};

TEST_F(REAL_CONTROLLER_TEST, HostCheckReadsWhatVirtualBoxAnswers) {
  check_host();
  EXPECT_EQ(vm.detected_version, "7.0.10");
  EXPECT_EQ(vm.version_banner,
            "VirtualBox VboxManage Interface (Version: 7.0.10)");
  EXPECT_EQ(vm.vbox_home_dir, vbox_home);
  // No extension pack is installed here, and no guest additions image.
  EXPECT_FALSE(vm.rdp_extpack_installed());
  std::string additions = "kept";
  EXPECT_EQ(vm.find_guest_additions_image(additions), ERR_NOT_FOUND);
  EXPECT_EQ(additions, "");
  // The first interface VirtualBox lists, when the host has one.
  const std::string list = real("list bridgedifs");
  std::string name;
  const int r = vm.find_default_bridge_interface(name);
  size_t at = list.find("Name:");
  if (at == std::string::npos) {
    EXPECT_EQ(r, ERR_NOT_FOUND);
  } else {
    at = list.find_first_not_of(' ', at + 5);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(name, list.substr(at, list.find('\n', at) - at));
  }
}

// True when VirtualBox 7.0.10 shows the setting of `line`, a line of
// showvminfo --machinereadable as the simulator prints it: 7.0.10 keeps
// the card's bandwidth group out of that output (its settings file has
// it), lists the forwarding rules by name, and keeps --hwvirtex off.
bool shows(const std::string& info, const std::string& settings,
           std::string line) {
  const std::string group = "nicbandwidthgroup1=";
  if (line.compare(0, group.size(), group) == 0) {
    return has(settings, "bandwidthGroup=" + line.substr(group.size()));
  }
  if (line.compare(0, 11, "Forwarding(") == 0) {
    return has(info, line.substr(line.find(')'))) && has(info, "\nForwarding(");
  }
  if (line == "hwvirtex=\"on\"" &&
      has(settings, "<HardwareVirtEx enabled=\"false\"")) {
    line = "hwvirtex=\"off\"";
  }
  return has(info, "\n" + line + "\n");
}

// Each job shape's VM as VirtualBox keeps it. Golden rows take the job, the
// host facts, the result and the settings from the simulator's golden
// fixture of that name; the others give their own.
TEST_F(REAL_CONTROLLER_TEST, EveryJobShapeIsBuiltAsTheJobAsked) {
  struct ROW {
    const char* name;      // a golden fixture, or the row's own name
    const char* job;       // nullptr: the fixture's
    const char* version;   // detected_version; nullptr: the real one
    const char* settings;  // nullptr: the fixture's vminfo
  } rows[] = {
      {"default_ide", nullptr, nullptr, nullptr},
      {"iso_cache_5_2_44", nullptr, nullptr, nullptr},
      {"nat_port_forwards", nullptr, nullptr, nullptr},
      {"overlapping_forwards", nullptr, nullptr, nullptr},
      {"network_off_keeps_forwards", nullptr, nullptr, nullptr},
      {"bridged", nullptr, nullptr, nullptr},
      {"floppy", nullptr, nullptr, nullptr},
      {"remote_desktop_no_extpack", nullptr, nullptr, nullptr},
      // From 7.2.6 the server is VirtualBox's own: the commands of a host
      // with the extension pack.
      {"remote_desktop_extpack", nullptr, "7.2.6", nullptr},
      {"shared_scratch", nullptr, nullptr, nullptr},
      {"scratch_standalone", nullptr, nullptr, nullptr},
      {"guest32_hypervisor", nullptr, nullptr, nullptr},
      {"client_7_2_16_one_cpu", nullptr, nullptr, nullptr},
      {"guest64_no_vmx", nullptr, nullptr, nullptr},
      {"memory_out_of_range", nullptr, nullptr, nullptr},
      {"sata disk",
       "<vbox_job><os_name>Linux26</os_name><memory_size_mb>256"
       "</memory_size_mb><vm_disk_controller_type>sata"
       "</vm_disk_controller_type><vm_disk_controller_model>IntelAhci"
       "</vm_disk_controller_model></vbox_job>",
       nullptr,
       "storagecontrollertype0=\"IntelAhci\"\n"
       "storagecontrollerportcount0=\"3\"\n"
       "\"Hard Disk Controller-0-0\"=\"{slot}/vm_image.vdi\"\n"
       "memory=256\n"},
      {"64-bit guest",
       "<vbox_job><os_name>Linux26_64</os_name><memory_size_mb>256"
       "</memory_size_mb></vbox_job>",
       nullptr, "ostype=\"Linux 2.6 / 3.x / 4.x / 5.x (64-bit)\"\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> sections;
    if (!row.job) {
      sections = read_sections(read_file(std::string(KELDRUN_FIXTURES_DIR) +
                                         "/golden/" + row.name + ".txt"));
    } else {
      sections["job"] = row.job;
      sections["result"] = "0";
      sections["vminfo"] = row.settings;
    }
    std::map<std::string, std::string> host =
        read_settings(replace_all(sections["host"], "{slot}", slot));
    if (host.count("detected_version")) host.erase("detected_version");
    if (row.name == std::string("bridged") &&
        !has(real("list bridgedifs"), "Name:")) {
      continue;  // a host without an interface to bridge
    }
    // Each row a host of its own, whose slot holds a fresh download.
    use_service(std::string("row-") + std::to_string(&row - rows));
    remove("vm_image.vdi");
    remove("vm_cache.vdi");
    make_vdi("vm_image.vdi");
    make_vdi("vm_cache.vdi");
    vm.set_defaults();
    check_host();
    if (row.version) vm.detected_version = row.version;
    vm.guest_additions_iso =
        host.count("guest_additions_iso") ? host["guest_additions_iso"] : "";
    vm.scratch_dir = host.count("scratch_dir") ? host["scratch_dir"]
                                               : slot + "/project/scratch";
    vm.cpu_count_text =
        host.count("cpu_count_text") ? host["cpu_count_text"] : "2";
    client.vm_extensions_disabled = host.count("vm_extensions_disabled") &&
                                    host["vm_extensions_disabled"] == "1";
    if (host.count("client")) {
      sscanf(host["client"].c_str(), "%d.%d.%d", &client.major_version,
             &client.minor_version, &client.release);
    }
    snprintf(client.host_info.p_features, sizeof(client.host_info.p_features),
             "%s",
             host.count("p_features") ? host["p_features"].c_str()
                                      : "fpu vme pse msr pae sse2 vmx");
    vm.vm_instance_name = kVmName;
    const int result = build(sections["job"]);
    EXPECT_EQ(result, strtol(sections["result"].c_str(), nullptr, 10)) << log;

    std::string expected = replace_all(sections["vminfo"], "{slot}", slot);
    expected = replace_all(expected, "{vm}", kVmName);
    expected =
        replace_all(expected, "{pf_port}", std::to_string(vm.pf_host_port));
    expected = replace_all(expected, "{rdp_port}",
                           std::to_string(vm.remote_desktop_port));
    std::string iface;
    if (has(expected, "{iface}")) vm.find_default_bridge_interface(iface);
    expected = replace_all(expected, "{iface}", iface);
    const std::string info = "\n" + real(std::string("showvminfo ") + kVmName +
                                         " --machinereadable");
    const std::string settings =
        read_file(std::string(kVmName) + "/" + kVmName + ".vbox");
    std::istringstream lines(expected);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      EXPECT_TRUE(shows(info, settings, line)) << line << "\nin\n" << info;
    }
    // Whatever was built goes, and takes nothing of the slot with it; the
    // guest additions are VirtualBox's own image, which stays.
    vm.vm_instance_name = kVmName;
    STDERR_CAPTURE capture;
    vm.unregister_vm(false);
    capture.stop();
    if (!vm.guest_additions_iso.empty()) {
      real("closemedium dvd '" + vm.guest_additions_iso + "'");
    }
    EXPECT_TRUE(nothing_registered());
    EXPECT_TRUE(path_exists("vm_image.vdi"));
    delete vm.floppy_channel;
    vm.floppy_channel = nullptr;
  }
}

// A VM built earlier is registered again from its settings file and
// reused; the tear-down leaves nothing of the slot registered and keeps its
// files, or deletes them when asked to.
TEST_F(REAL_CONTROLLER_TEST, BuiltVmIsReusedAndTornDown) {
  const std::string job =
      "<vbox_job><os_name>Linux26</os_name><memory_size_mb>128"
      "</memory_size_mb><enable_floppyio/></vbox_job>";
  for (bool delete_media : {false, true}) {
    SCOPED_TRACE(delete_media ? "deleting" : "keeping");
    use_service(delete_media ? "deleting" : "keeping");
    check_host();
    ASSERT_EQ(build(job), 0) << log;
    EXPECT_EQ(vm.query_vm_registration(), 0);
    const std::string uuid = vm_setting(kVmName, "UUID");

    // Forgotten by VirtualBox, found again in the slot.
    real(std::string("unregistervm ") + kVmName);
    EXPECT_EQ(vm.query_vm_registration(), ERR_NOT_FOUND);
    EXPECT_TRUE(vm.vm_settings_file_exists());
    vm.stop_after_registration = true;
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.bring_up_vm(false), -108);
    EXPECT_EQ(vm_setting(kVmName, "UUID"), uuid);
    EXPECT_EQ(vm_setting(kVmName, "memory"), "128");

    vm.unregister_vm(delete_media);
    log = capture.stop();
    EXPECT_TRUE(nothing_registered()) << log;
    EXPECT_EQ(path_exists("vm_image.vdi"), !delete_media);
    EXPECT_EQ(path_exists("vm_floppy_3.img"), !delete_media);
    EXPECT_FALSE(vm.vm_settings_file_exists());
    delete vm.floppy_channel;
    vm.floppy_channel = nullptr;
  }
}

// A start killed while it built the VM left the marker of an unfinished
// build: the next run removes that VM and builds it afresh.
TEST_F(REAL_CONTROLLER_TEST, HalfBuiltVmIsRemovedAndRebuilt) {
  check_host();
  const std::string job =
      "<vbox_job><os_name>Linux26</os_name><memory_size_mb>128"
      "</memory_size_mb></vbox_job>";
  ASSERT_EQ(build(job), 0) << log;
  const std::string uuid = vm_setting(kVmName, "UUID");
  write_file("vbox_vm_building", "");
  // The next run comes after a restart; within one service VirtualBox
  // 7.0.10 may keep a second object for the disk once it has a new UUID,
  // which no close by path or UUID then reaches.
  restart_service();
  vm.stop_after_registration = true;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.bring_up_vm(false), -108);
  EXPECT_FALSE(path_exists("vbox_vm_building"));
  EXPECT_NE(vm_setting(kVmName, "UUID"), uuid);
  EXPECT_EQ(vm_setting(kVmName, "memory"), "128");
  vm.tear_down_vm();
  log = capture.stop();
  EXPECT_TRUE(has(log, "Removing the VM an earlier run left half built."))
      << log;
  EXPECT_TRUE(nothing_registered()) << log;
}

// Checkpoints of a VM that is off: each take prunes the ones before it,
// and the tear-down removes the last.
TEST_F(REAL_CONTROLLER_TEST, CheckpointSnapshotsAreTakenListedAndPruned) {
  check_host();
  ASSERT_EQ(build("<vbox_job><os_name>Linux26</os_name><memory_size_mb>64"
                  "</memory_size_mb></vbox_job>"),
            0)
      << log;
  STDERR_CAPTURE capture;
  for (double elapsed : {10.0, 20.5, 30.0}) {
    EXPECT_EQ(vm.take_checkpoint_snapshot(elapsed), 0);
  }
  const std::string list = real(std::string("snapshot ") + kVmName + " list");
  EXPECT_TRUE(has(list, "Name: orvik_30 (UUID: ")) << list;
  EXPECT_FALSE(has(list, "orvik_10")) << list;
  EXPECT_FALSE(has(list, "orvik_20")) << list;
  // keldrun's reader of the real list: only the current one, unless it
  // is to go too.
  EXPECT_TRUE(vboxmanage::stale_snapshot_ids(list, false).empty());
  ASSERT_EQ(vboxmanage::stale_snapshot_ids(list, true).size(), 1u);
  EXPECT_TRUE(has(list, vboxmanage::stale_snapshot_ids(list, true)[0]));
  EXPECT_EQ(vm.restore_checkpoint_snapshot(), 0);
  EXPECT_EQ(vm.prune_snapshots(true), 0);
  EXPECT_TRUE(has(real(std::string("snapshot ") + kVmName + " list"),
                  "does not have any snapshots"));
  vm.unregister_vm(true);
  capture.stop();
  EXPECT_TRUE(nothing_registered());
}

// No VM runs here: the start fails as on a host whose kernel driver is
// missing, and keldrun's readers find that in what VirtualBox wrote.
TEST_F(REAL_CONTROLLER_TEST, StartWithoutTheKernelDriverIsDiagnosed) {
  check_host();
  ASSERT_EQ(build("<vbox_job><os_name>Linux26</os_name><memory_size_mb>64"
                  "</memory_size_mb></vbox_job>"),
            0)
      << log;
  STDERR_CAPTURE capture;
  const int r = vm.bring_up_vm(false);
  EXPECT_EQ(r, static_cast<int>(0x80004005u));
  EXPECT_EQ(vm.poll_vm(false), 0);
  log = capture.stop();
  EXPECT_FALSE(vm.is_up);
  EXPECT_FALSE(vm.start_confirmed);
  EXPECT_TRUE(has(log, "VERR_VM_DRIVER_NOT_INSTALLED")) << log;
  EXPECT_TRUE(has(vm.vm_log_tail, "Power up failed")) << vm.vm_log_tail;
  EXPECT_TRUE(vm.start_shows_driver_missing());
  EXPECT_FALSE(vm.vm_log_shows_accel_disabled());
  EXPECT_FALSE(vm.vm_log_shows_accel_unsupported());
  EXPECT_FALSE(vm.vm_log_shows_host_out_of_memory());
  std::string text;
  EXPECT_EQ(vm.read_vm_log(text, true, 8192), 0);
  EXPECT_TRUE(has(text, "rc=VERR_VM_DRIVER_NOT_INSTALLED"));
  EXPECT_EQ(vm.read_service_log(text, true, 8192), 0);
  EXPECT_FALSE(text.empty());
  STDERR_CAPTURE down;
  vm.tear_down_vm();
  down.stop();
  EXPECT_TRUE(nothing_registered());
}

}  // namespace
