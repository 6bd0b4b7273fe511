/*
 * Writes the log files of a simulated VM, which lie beside its settings file. A start first
 * rotates the old logs, then writes a fresh header, and after that single lines are appended as
 * the machine changes state or fails. The stamps of appended lines are counted from the record's
 * start_time, so that field must be set before the first line is logged. Wording and some header
 * lines follow the imitated version.
 */
#include "tools/vboxsim/vm_log.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "tools/vboxsim/host_texts.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

// Only builds the path; the directory itself is created by write_vm_log_header.
std::string vm_logs_dir(const VM_RECORD& vm) {
  return dir_name(vm.settings_file) + "/Logs";
}

std::string vm_log_path(const VM_RECORD& vm) {
  return vm_logs_dir(vm) + "/VBox.log";
}

std::string guest_log_path(const VM_RECORD& vm) {
  return vm_logs_dir(vm) + "/vboxsim-guest.log";
}

std::string guest_net_path(const VM_RECORD& vm) {
  return vm_logs_dir(vm) + "/vboxsim-guest-net.txt";
}

// With a start time of 1000 and a clock at 1003.5 the line is stamped with 3.5 seconds.
void vm_log(const VM_RECORD& vm, const std::string& text) {
  append_file(vm_log_path(vm),
              log_stamp(now_seconds() - vm.start_time) + " " + text + "\n");
}

// Expects the display label, such as Running, and prints it as given; the VM process converts its
// registry word before calling.
void vm_log_state(const VM_RECORD& vm, const std::string& state) {
  vm_log(vm, "Console: Machine state changed to '" + state + "'");
}

void vm_log_vmm_state(const VM_RECORD& vm, const std::string& from_word,
                      const std::string& to_word) {
  std::string from = vm_state_vmm_name(from_word);
  std::string to = vm_state_vmm_name(to_word);
  // A registry word for which the VMM has no name also drops the line, since there would be
  // nothing to print between the quotes.
  if (from.empty() || to.empty() || from == to) return;
  vm_log(vm, "Changing the VM state from '" + from + "' to '" + to + "'");
}

void rotate_vm_logs(const VM_RECORD& vm) {
  std::string base = vm_log_path(vm);
  // Goes from the oldest to the newest: .2 to .3, .1 to .2, then VBox.log to .1. The other way
  // round each move would overwrite a file that has not been moved yet. A missing file makes its
  // rename fail, which is ignored, as the first starts have few logs to move.
  for (int i = 2; i >= 0; --i) {
    std::string from = i ? base + fmt(".%d", i) : base;
    rename(from.c_str(), (base + fmt(".%d", i + 1)).c_str());
  }
}

// Call this after rotate_vm_logs, because it replaces VBox.log, and before any vm_log call, whose
// lines belong below the header.
void write_vm_log_header(const SIM_CONFIG& config, const VM_RECORD& vm, int pid,
                         bool with_pid) {
  const SIM_VERSION& v = config.settings.version;
  make_dirs(vm_logs_dir(vm));
  struct utsname u;
  uname(&u);
  HOST_FACTS host = read_host_facts();
  double t0 = vm.start_time;
  std::string banner =
      fmt("VirtualBox VM %d.%d.%d%s r%d linux.amd64 "
          "(Jan  1 2026 00:00:00) release log",
          v.major, v.minor, v.build, v.tag.c_str(), v.revision);
  std::string text;
  // The banner carries no stamp before 6.0.
  text += version_at_least(v, 6, 0, 0) ? "00:00:00.000010 " + banner + "\n"
                                       : banner + "\n";
  // The header lines carry fixed small offsets rather than measured times, so they stay in
  // ascending order however long the gathering takes.
  auto line = [&text](double at, const std::string& s) {
    text += log_stamp(at) + " " + s + "\n";
  };
  line(0.000012, "Log opened " + iso_time(t0, true));
  if (version_at_least(v, 4, 3, 0)) line(0.000013, "Build Type: release");
  line(0.000015, "OS Product: Linux");
  line(0.000016, std::string("OS Release: ") + u.release);
  line(0.000017, std::string("OS Version: ") + u.version);
  line(0.000030, "DMI Product Name: vboxsim");
  line(0.000031, "DMI Product Version: 1.0");
  if (version_at_least(v, 6, 1, 0)) line(0.000040, "Firmware type: BIOS");
  line(0.000050,
       fmt("Host RAM: %lldMB (%.1fGB) total, %lldMB (%.1fGB) available",
           static_cast<long long>(host.memory_mb), host.memory_mb / 1024.0,
           static_cast<long long>(host.available_mb),
           host.available_mb / 1024.0));
  // A headless session names VBoxHeadless in every version; for other session types the program's
  // name changed in 6.0.
  std::string exe = vm.session_type == "headless"  ? "VBoxHeadless"
                    : version_at_least(v, 6, 0, 0) ? "VirtualBoxVM"
                                                   : "VirtualBox";
  line(0.000051, "Executable: /usr/lib/virtualbox/" + exe);
  if (with_pid) line(0.000052, fmt("Process ID: %d", pid));
  line(0.000053, "Package type: LINUX_64BITS_GENERIC");
  line(0.000100, "Installed Extension Packs:");
  // The pack is listed as installed unless the configuration has a non-empty "no_extpack" rule.
  if (host_rule(config, "no_extpack").empty()) {
    line(0.000110,
         "  " + extpack_name(v) + " (Version: " + version_number(v) +
             fmt(" r%d", v.revision) +
             (extpack_has_vrdp(v) ? "; VRDE Module: VBoxVRDP)" : ")"));
  } else {
    line(0.000110, "  None installed!");
  }
  line(0.000300, "Guest OS type: '" + vm.ostype + "'");
  write_file_atomic(vm_log_path(vm), text);
  // The startup log gives the process id even when with_pid is false, so leaving it out of
  // VBox.log does not hide it here.
  std::string startup;
  startup += log_stamp(0) +
             fmt(" VBoxStartup.log: pid %d: supR3HardenedMain: "
                 "Executable /usr/lib/virtualbox/%s",
                 pid, exe.c_str()) +
             "\n";
  startup += log_stamp(0.000005) + " supR3HardenedMain: Log opened " +
             iso_time(t0, true) + "\n";
  startup += log_stamp(0.000010) + " supR3HardenedMain: Done, exiting.\n";
  write_file_atomic(vm_logs_dir(vm) + "/VBoxStartup.log", startup);
}

// Looks the code up in a fixed table and appends it in parentheses. A code that is not in the
// table still gives a usable text, for example "Power up failed (VERR_NOT_SUPPORTED)".
std::string power_up_message(const std::string& code) {
  static const char* const texts[][2] = {
      {"VERR_VMX_NO_VMX", "VT-x is not available"},
      {"VERR_SVM_NO_SVM", "AMD-V is not available"},
      {"VERR_SVM_DISABLED",
       "AMD-V is disabled in the BIOS (or by the host OS)"},
      {"VERR_VMX_MSR_LOCKED_OR_DISABLED",
       "VT-x features locked or unavailable in MSR."},
      {"VERR_VMX_MSR_ALL_VMX_DISABLED",
       "VT-x is disabled in the BIOS for all CPU modes"},
      {"VERR_VMX_IN_VMX_ROOT_MODE", "VT-x is being used by another hypervisor"},
      {"VERR_SVM_IN_USE",
       "VirtualBox can't enable the AMD-V extension. Please close all other "
       "virtualization programs."},
      {"VERR_NO_MEMORY", "Failed to allocate memory for the VM"},
      {"VERR_EM_NO_MEMORY",
       "Unable to allocate and lock memory. The virtual machine will be "
       "paused. Please close applications to free up memory or close the VM"},
  };
  for (const auto& t : texts) {
    if (code == t[0]) return std::string(t[1]) + " (" + code + ")";
  }
  return "Power up failed (" + code + ")";
}

// Touches the log alone; the caller must still set the registry record to powered off. The text
// goes in unchanged, so a message from power_up_message already contains the code that vrc repeats
// in the last line.
void log_power_up_failure(const SIM_VERSION& v, const VM_RECORD& vm,
                          const std::string& text, const std::string& vrc,
                          int detail) {
  vm_log(vm,
         "ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) "
         "aIID={872da645-4a9b-1727-bee2-5585105b9eed} "
         "aComponent={ConsoleWrap} aText={" +
             text + fmt("}, preserve=false aResultDetail=%d", detail));
  vm_log_state(vm, "PoweredOff");
  // The label before the COM result is "rc" up to 7.0 and "hrc" from then on, so anything that
  // matches this line has to accept both.
  vm_log(vm, "Power up failed (vrc=" + vrc +
                 (version_at_least(v, 7, 0, 0) ? ", hrc=" : ", rc=") +
                 "NS_ERROR_FAILURE (0X80004005))");
}

}  // namespace vboxsim
