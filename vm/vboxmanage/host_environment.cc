// Host detection: where VBoxManage and VirtualBox's per-user home are, which
// VirtualBox answers, and what the host offers (guest additions image,
// remote desktop, bridged interface).
#include "vm/vboxmanage/host_environment.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "initdata/init_data.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/strings.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

bool contains(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

// Three numbers as "%d.%d.%d" would read them from the start of `p`.
bool read_three_numbers(const char* p, int32_t out[3]) {
  for (int i = 0; i < 3; i++) {
    char* end = nullptr;
    long n = strtol(p, &end, 10);
    if (end == p) return false;
    // Same value on 32- and 64-bit builds, whatever the text holds.
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    out[i] = static_cast<int32_t>(n);
    p = end;
    if (i < 2) {
      if (*p != '.') return false;
      p++;
    }
  }
  return true;
}

// Any of the Linux wrapper's warnings that no VM can start: the module not
// loaded (two wordings), the device node missing, the module not built.
bool shows_kernel_module_warning(const std::string& output) {
  static const char* const warnings[] = {
      "WARNING: The vboxdrv kernel module is not loaded.",
      "WARNING: The VirtualBox kernel modules are not loaded.",
      "WARNING: The character device /dev/vboxdrv does not exist.",
      "WARNING: The compilation of the vboxdrv.ko kernel module failed"};
  for (const char* warning : warnings) {
    if (contains(output, warning)) return true;
  }
  return false;
}

}  // namespace

std::string vbox_search_path(const std::string& old_path, bool in_usr_local_bin,
                             bool in_usr_bin) {
  if (in_usr_bin) return "/usr/bin/:" + old_path;
  if (in_usr_local_bin) return "/usr/local/bin/:" + old_path;
  return old_path;
}

bool read_labelled_value(const std::string& output, const VBOX_LABEL& label,
                         std::string& value) {
  size_t length = 0;
  size_t at = find_label(output, label, &length);
  if (at == std::string::npos) return false;
  at += length;
  size_t eol = output.find('\n', at);
  value = output.substr(at, eol == std::string::npos ? eol : eol - at);
  trim_spaces(value);
  return true;
}

bool read_host_info(const std::string& output, std::string& message) {
  bool ready = true;
  if (output.empty()) {
    write_log_line(
        "WARNING: Communication with VM Hypervisor failed. (Possibly Out of "
        "Memory).");
    message =
        "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
    ready = false;
  }
  if (!has_label(output, PROCESSOR_COUNT_LABEL)) {
    write_log_line("WARNING: Communication with VM Hypervisor failed.");
    message = "Communication with VM Hypervisor failed.";
    ready = false;
  }
  if (shows_kernel_module_warning(output)) {
    write_log_line("WARNING: The VirtualBox kernel modules are not loaded.");
    write_log_line(
        "WARNING: Please update/recompile VirtualBox kernel drivers.");
    message = "Please update/recompile VirtualBox kernel drivers.";
    ready = false;
  }
  if (contains(output, "Warning: program compiled against ") &&
      contains(output, " using older ")) {
    write_log_line("WARNING: VirtualBox incompatible dependencies detected.");
    message = "Please update/reinstall VirtualBox";
    ready = false;
  }
  return ready;
}

int check_slot_paths(VBOX_BASE& vm, const INIT_DATA& init) {
  // Paths are built from these; one that is cut or unreadable would send
  // VirtualBox to some other file.
  std::string slot;
  if (!vm.read_slot_path(slot)) return ERR_NOT_FOUND;
  if (slot.size() > kVboxSlotPathMax) {
    write_log_line(
        "The slot directory's path is too long (%d bytes; %d at most).",
        static_cast<int>(slot.size()), static_cast<int>(kVboxSlotPathMax));
    return ERR_INVALID_PARAM;
  }
  const size_t project_length =
      strnlen(init.project_dir, sizeof(init.project_dir));
  if (project_length >= sizeof(init.project_dir) - 1) {
    write_log_line(
        "The project directory's path is too long (%d bytes or more).",
        static_cast<int>(project_length));
    return ERR_INVALID_PARAM;
  }
  return 0;
}

bool extpacks_offer_rdp(const std::string& output) {
  // Each pack's lines run from its number line to the next one's.
  size_t length = 0;
  size_t at = find_label(output, EXTPACK_LABEL, &length);
  while (at != std::string::npos) {
    size_t next_length = 0;
    size_t next = find_label(output, EXTPACK_LABEL, &next_length, at + length);
    const std::string pack = output.substr(at, next - at);
    // 7.1.0 dropped "VM" from the pack's name.
    bool oracle = contains(pack, "Oracle VM VirtualBox Extension Pack") ||
                  contains(pack, "Oracle VirtualBox Extension Pack");
    std::string usable = "true";  // listings without the line predate it
    read_labelled_value(pack, EXTPACK_USABLE_LABEL, usable);
    if (oracle && contains(pack, "VBoxVRDP") && usable == "true") return true;
    at = next;
    length = next_length;
  }
  return false;
}

bool parse_version_output(const std::string& output, int32_t version[3]) {
  size_t start = 0;
  while (start < output.size()) {
    size_t eol = output.find('\n', start);
    if (eol == std::string::npos) eol = output.size();
    std::string line = output.substr(start, eol - start);
    start = eol + 1;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.compare(0, 8, "WARNING:") == 0) continue;
    if (read_three_numbers(line.c_str(), version)) return true;
  }
  return false;
}

namespace vboxmanage {

int VBOX_VM::prepare_host_environment() {
  const INIT_DATA& init = *init_data;
  int r = check_slot_paths(*this, init);
  if (r) return r;
  const std::string project_dir = init.project_dir;
  // No project directory (standalone): no scratch, not "/scratch".
  scratch_dir = project_dir.empty() ? "" : project_dir + "/scratch";

  const char* old_path = getenv("PATH");
  std::string path = vbox_search_path(old_path ? old_path : "",
                                      path_exists("/usr/local/bin/VBoxManage"),
                                      path_exists("/usr/bin/VBoxManage"));
  // An unset PATH stays unset: an empty one would find nothing at all.
  if ((old_path || !path.empty()) && setenv("PATH", path.c_str(), 1) != 0) {
    write_log_line("Failed to modify the search path.");
  }

  const char* user_home = getenv("VBOX_USER_HOME");
  const char* home = getenv("HOME");
  if (user_home) {
    vbox_home_dir = user_home;
  } else if (home) {
    vbox_home_dir = std::string(home) + "/.VirtualBox";
  }
  // A sandboxed task runs under an account whose home is not its own; its
  // VirtualBox home lies beside the project directory. Without one there is
  // nothing to put it beside ("/../virtualbox" is the host's root), so
  // VirtualBox keeps the home it would choose itself.
  if ((init.using_sandbox || !home) && !project_dir.empty()) {
    vbox_home_dir = project_dir + "/../virtualbox";
    if (!path_exists(vbox_home_dir.c_str())) {
      make_directory(vbox_home_dir.c_str());
    }
    if (setenv("VBOX_USER_HOME", vbox_home_dir.c_str(), 1) != 0) {
      write_log_line("Failed to modify the VBOX_USER_HOME path.");
    }
  }

  std::string command = "--version ";
  std::string output;
  int rc = vbm_popen(command, output, "version check", true, true, true);
  if (rc) return rc;

  int32_t v[3];
  if (parse_version_output(output, v)) {
    char text[128];
    snprintf(text, sizeof(text), "%d.%d.%d", v[0], v[1], v[2]);
    detected_version = text;
    version_banner =
        "VirtualBox VboxManage Interface (Version: " + detected_version + ")";
  } else {
    detected_version = "Unknown";
    version_banner = "VirtualBox VboxManage Interface (Version: Unknown)";
  }

  find_guest_additions_image(guest_additions_iso);
  return 0;
}

bool VBOX_VM::host_is_ready(std::string& message) {
  std::string command = "list hostinfo ";
  std::string output;
  bool ran = vbm_popen(command, output, "host info", true, true, true) == 0;
  // The text is checked (and its warnings logged) even after a failure.
  bool ready = read_host_info(output, message);
  return ran && ready;
}

bool VBOX_VM::rdp_extpack_installed() {
  std::string command = "list extpacks";
  std::string output;
  int rc = vbm_popen(command, output, "extpack detection", false, false, true);
  // From 7.2.6 the remote desktop server is part of VirtualBox itself.
  if (hypervisor_version_above(7, 2, 5)) return true;
  if (rc) return false;
  return extpacks_offer_rdp(output);
}

int VBOX_VM::find_default_bridge_interface(std::string& name) {
  std::string command = "list bridgedifs";
  std::string output;
  int rc = vbm_popen(command, output, "default interface", true, true, true);
  std::string found;
  if (!read_labelled_value(output, INTERFACE_NAME_LABEL, found))
    return ERR_NOT_FOUND;
  name = found;
  if (name.empty()) return ERR_NOT_FOUND;
  return rc;
}

int VBOX_VM::find_guest_additions_image(std::string& path) {
  std::string command = "list systemproperties";
  std::string output;
  int rc = vbm_popen(command, output, "guest additions", true, true, true);
  path.clear();
  if (!read_labelled_value(output, GUEST_ADDITIONS_LABEL, path)) {
    return ERR_NOT_FOUND;
  }
  if (path.empty()) return ERR_NOT_FOUND;
  if (!path_exists(path.c_str())) {
    path.clear();
    return ERR_NOT_FOUND;
  }
  return rc;
}

}  // namespace vboxmanage
