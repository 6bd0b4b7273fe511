// A new VM for the job, built from scratch in the slot directory: the
// sequence, the devices switched off, and the hardware acceleration
// decision. Storage and networking live in vm_creation_storage.cc and
// vm_creation_network.cc.
#include "vm/vboxmanage/vm_creation.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "initdata/init_data.h"
#include "util/error_numbers.h"
#include "util/log_line.h"
#include "vm/quote_arg.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

// This is a plain, case-sensitive substring search, so a word also matches inside a longer one:
// "svm" is found in "svm_lock". `text` must not be null, because strstr reads it unchecked.
bool contains(const char* text, const char* word) {
  return strstr(text, word) != nullptr;
}

bool client_newer_than(const INIT_DATA& init, int32_t major, int32_t minor,
                       int32_t release) {
  const int32_t have[3] = {init.major_version, init.minor_version,
                           init.release};
  const int32_t want[3] = {major, minor, release};
  for (int i = 0; i < 3; i++) {
    if (have[i] != want[i]) return have[i] > want[i];
  }
  return false;
}

// The driver always hands over decimal text; anything else must still not
// reach the shell unquoted.
std::string cpu_count_arg(const std::string& text) {
  // Starting from false for an empty text sends it through quote_arg as well, so the option that
  // precedes it still gets an argument of its own.
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  return digits ? text : quote_arg(text);
}

// Truncated; a size no int can hold (or no number at all) gives 0 rather
// than an undefined conversion.
int memory_mb(double megabytes) {
  // Both bounds are exclusive and lie one beyond the int range, because the cast drops the
  // fraction: 2147483647.9 still converts, to 2147483647. The 1.0 makes the sums double, where
  // INT_MAX + 1 cannot overflow. A NaN fails both comparisons.
  const bool fits = megabytes > INT_MIN - 1.0 && megabytes < INT_MAX + 1.0;
  return fits ? static_cast<int>(megabytes) : 0;
}

// VirtualBox's range on a 64-bit host; a VM outside it cannot be made, so
// the job ends before anything is created.
bool memory_size_usable(double megabytes) {
  // These are the values that truncate to 0, so 0.5 is reported as a missing size, while -5 falls
  // through to the range error below.
  if (megabytes > -1 && megabytes < 1) {
    write_log_line(
        "ERROR: The job gives no memory size for the VM; set memory_size_mb "
        "in vbox_job.xml.");
    return false;
  }
  // Written as a negated range so that a NaN, which fails every comparison, is rejected too. The
  // upper bound allows for truncation: 2097152.9 passes and becomes 2097152.
  if (!(megabytes >= 4 && megabytes < 2097153)) {
    // The size is truncated before printing because %.0f rounds: 3.9 would otherwise appear as 4,
    // a size the same message calls acceptable.
    write_log_line(
        "ERROR: The VM's memory size of %.0f MB is outside the range "
        "VirtualBox accepts (4 to 2097152 MB).",
        std::trunc(megabytes));
    return false;
  }
  return true;
}

// Devices the job never uses. Old or unusual hosts reject some of these
// options, so a failure here is not worth stopping for.
void switch_off_unused_devices(const std::string& vm) {
  struct ROW {
    const char* log;
    const char* options;
    const char* item;
  };
  static const ROW rows[] = {
      {"Disabling USB Support for VM.", "--usb off ", "modifyusb"},
      {"Disabling COM Port Support for VM.", "--uart1 off --uart2 off ",
       "modifycom"},
      {"Disabling LPT Port Support for VM.", "--lpt1 off --lpt2 off ",
       "modifylpt"},
      {"Disabling Audio Support for VM.", "--audio none ", "modifyaudio"},
      {"Disabling Clipboard Support for VM.", "--clipboard disabled ",
       "modifyclipboard"},
      {"Disabling Drag and Drop Support for VM.", "--draganddrop disabled ",
       "modifydragdrop"},
  };
  for (const ROW& row : rows) {
    write_log_line("%s", row.log);
    // `vm` goes into the command as it is, so the caller must pass a name that is already quoted.
    // The result is dropped, and the next row runs even if this one fails.
    run_creation_command("modifyvm " + vm + " " + row.options, row.item, false);
  }
}

int add_shared_folders(VBOX_VM& vm, const std::string& slot) {
  const std::string name = quote_arg(vm.vm_instance_name);
  if (vm.enable_shared_directory) {
    write_log_line("Enabling shared directory for VM.");
    int r = run_creation_command("sharedfolder add " + name +
                                     " --name \"shared\" --hostpath " +
                                     quote_arg(slot + "/shared"),
                                 "enable shared dir", true);
    if (r) return r;
  }
  // A missing scratch directory only costs the share and a warning; build_vm still succeeds.
  if (vm.enable_scratch_directory && vm.scratch_dir.empty()) {
    // Standalone there is no project directory to hold one.
    write_log_line(
        "WARNING: No project directory; the scratch shared directory is left "
        "out.");
  } else if (vm.enable_scratch_directory) {
    write_log_line("Enabling scratch shared directory for VM.");
    int r = run_creation_command("sharedfolder add " + name +
                                     " --name \"scratch\" --hostpath " +
                                     quote_arg(vm.scratch_dir),
                                 "enable scratch shared dir", true);
    if (r) return r;
  }
  return 0;
}

}  // namespace

int run_creation_command(std::string command, const char* item,
                         bool essential) {
  std::string output;
  // `essential` fills two arguments, error logging and retries, so the two cannot be chosen
  // separately. The command's output is discarded; callers see only the result.
  return vbm_popen(command, output, item, essential, essential, true);
}

// The checks set a flag instead of returning early, so one call can log several reasons.
bool acceleration_must_be_off(const INIT_DATA& init,
                              const std::string& cpu_count_text) {
  const char* features = init.host_info.p_features;
  bool off = false;
  // Either extension is enough: vmx is Intel's flag, svm is AMD's.
  if (!contains(features, "vmx") && !contains(features, "svm")) {
    write_log_line(
        "Hardware acceleration CPU extensions not detected. Disabling "
        "VirtualBox hardware acceleration support.");
    off = true;
  }
  // Checked independently of the extensions: a host that shows both "vmx" and "hypervisor" still
  // loses acceleration.
  if (contains(features, "hypervisor")) {
    write_log_line(
        "Running under Hypervisor. Disabling VirtualBox hardware "
        "acceleration support.");
    off = true;
  }
  // With one CPU and no recorded failure, a 7.4.0 client keeps acceleration while a 7.0.0 client
  // loses it, because the CPU count matters only in the other branch.
  if (client_newer_than(init, 7, 2, 16)) {
    if (init.vm_extensions_disabled) {
      write_log_line(
          "Hardware acceleration failed with previous execution. Disabling "
          "VirtualBox hardware acceleration support.");
      off = true;
    }
  } else if (cpu_count_text == "1") {
    // Older clients cannot tell us that acceleration failed before, so a
    // single-CPU task is taken as the sign of that fallback.
    write_log_line(
        "Legacy fallback configuration detected. Disabling VirtualBox "
        "hardware acceleration support.");
    write_log_line(
        "NOTE: Upgrading to ORVIK 7.2.16 or better may re-enable hardware "
        "acceleration.");
    off = true;
  }
  return off;
}

// The first essential step that fails ends the build with its result. Nothing is undone here, so
// once createvm has succeeded a later failure leaves the VM registered.
int VBOX_VM::build_vm() {
  const INIT_DATA& init = *init_data;
  std::string slot;
  if (!read_slot_path(slot)) return ERR_NOT_FOUND;

  write_log_line("Create VM. (%s, slot#%d)", vm_base_name.c_str(), init.slot);
  // Must be set before the steps below, since the helpers that take `*this` build their commands
  // from vm_instance_name.
  vm_instance_name = vm_base_name;
  if (!memory_size_usable(memory_size_mb)) return ERR_NULL_POINTER;
  // An ISO job can use ports 0, 1 and 2 (image, cache disk, guest additions), but an IDE
  // controller such as PIIX4 has only two. The type changes along with the model because
  // storagectl receives both, and "sata" also brings the port count option.
  if (enable_isocontextualization && vm_disk_controller_model == "PIIX4") {
    write_log_line(
        "Updating drive controller type and model for desired "
        "configuration.");
    vm_disk_controller_type = "sata";
    vm_disk_controller_model = "IntelAHCI";
  }

  const std::string vm = quote_arg(vm_instance_name);
  int r = run_creation_command("createvm --name " + vm + " --basefolder " +
                                   quote_arg(slot) + " --ostype " +
                                   quote_arg(os_name) + " --register",
                               "create", true);
  if (r) return r;
  run_creation_command("modifyvm " + vm + " --description " +
                           quote_arg(vm_base_description) + " ",
                       "modifydescription", false);

  // memory_size_usable has already passed, so this lies between 4 and 2097152 and the fallback to
  // 0 cannot occur.
  const int mb = memory_mb(memory_size_mb);
  write_log_line("Setting Memory Size for VM. (%dMB)", mb);
  r = run_creation_command(
      "modifyvm " + vm + " --memory " + std::to_string(mb) + " ", "modifymem",
      true);
  if (r) return r;
  write_log_line("Setting CPU Count for VM. (%s)", cpu_count_text.c_str());
  r = run_creation_command(
      "modifyvm " + vm + " --cpus " + cpu_count_arg(cpu_count_text) + " ",
      "modifycpu", true);
  if (r) return r;
  write_log_line("Setting Chipset Options for VM.");
  // VirtualBox needs the I/O APIC for guests with more than one CPU.
  r = run_creation_command("modifyvm " + vm + " --acpi on --ioapic on ",
                           "modifychipset", true);
  if (r) return r;
  write_log_line("Setting Boot Options for VM.");
  r = run_creation_command(
      "modifyvm " + vm + " --boot1 disk --boot2 dvd --boot3 none --boot4 none ",
      "modifyboot", true);
  if (r) return r;
  r = configure_network(*this);
  if (r) return r;
  switch_off_unused_devices(vm);

  const bool accel_off = acceleration_must_be_off(init, cpu_count_text);
  // A 64-bit guest cannot run without hardware virtualization, so for an OS type such as
  // "Linux26_64" the build ends here. Other guests go on with it switched off; if nothing speaks
  // against acceleration, no command is sent.
  if (os_name.find("_64") != std::string::npos) {
    if (accel_off) {
      write_log_line(
          "ERROR: Invalid configuration.  VM type requires acceleration but "
          "the current configuration cannot support it.");
      return ERR_INVALID_PARAM;
    }
  } else if (accel_off) {
    write_log_line(
        "Disabling hardware acceleration support for virtualization.");
    r = run_creation_command("modifyvm " + vm + " --hwvirtex off ",
                             "VT-x/AMD-V support", true);
    if (r) return r;
  }

  r = attach_storage(*this, slot);
  if (r) return r;
  // Relies on configure_network having set up card 1, which is the card that joins the group and
  // carries the forwards added next.
  r = add_bandwidth_group(*this);
  if (r) return r;
  r = add_port_forwards(*this);
  if (r) return r;
  r = enable_remote_desktop(*this);
  if (r) return r;
  return add_shared_folders(*this, slot);
}

}  // namespace vboxmanage
