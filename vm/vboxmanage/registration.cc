// What VirtualBox already knows of the job's VM and media, registration of a
// VM whose settings file sits in the slot, removal of a stale VM that holds
// the job's disk, and deregistration with the media at the end.
#include "vm/vboxmanage/registration.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "util/error_numbers.h"
#include "util/log_line.h"
#include "util/strings.h"
#include "vm/quote_arg.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/output_labels.h"
#include "vm/vboxmanage/throttles.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// Best effort: no error entry, no retries, the result only for the caller's
// curiosity.
int run_quietly(std::string command, const char* item) {
  std::string output;
  return vbm_popen(command, output, item, false, false, true);
}

// Forgets the slot's image `file` of `kind` ("dvd", "disk" or "floppy");
// a `tail` of " --delete " removes the file as well. Best effort.
int close_medium(const std::string& slot, const char* kind,
                 const std::string& file, const std::string& tail,
                 const char* item) {
  return run_quietly(std::string("closemedium ") + kind + " " +
                         quote_arg(slot + "/" + file) + tail,
                     item);
}

// Opening an image that VirtualBox does not know fails with one of these.
bool medium_is_known(const std::string& path) {
  std::string command = "showhdinfo " + quote_arg(path) + " ";
  std::string output;
  int rc = vbm_popen(command, output, "hdd registration", false, false, true);
  return rc == 0 && !contains(output, "VBOX_E_FILE_ERROR") &&
         !contains(output, "VBOX_E_OBJECT_NOT_FOUND");
}

// Known, but the registry's entry no longer fits the file: the slot was
// emptied and filled again while VirtualBox's service kept an earlier
// task's VM and media registered. Error texts are never translated.
bool medium_is_stale(const std::string& output) {
  return contains(output, "does not match the value") ||
         contains(output, "is not accessible");
}

// Forgets the slot's media, keeping their files: the hard disk `disk` (the
// job's disk or, with ISO contextualisation, the cache disk), the floppy
// and the ISO image. Best effort.
void close_slot_media(const VBOX_VM& vm, const std::string& slot,
                      const std::string& disk) {
  close_medium(slot, "disk", disk, " ", "remove virtual disk");
  if (vm.enable_floppyio) {
    close_medium(slot, "floppy", vm.floppy_file, " ",
                 "remove virtual floppy disk");
  }
  if (vm.enable_isocontextualization) {
    std::string output;
    std::string dvd =
        "closemedium dvd " + quote_arg(slot + "/" + vm.iso_file) + " ";
    vbm_popen(dvd, output, "remove virtual ISO 9660 disk", false, true, true);
  }
}

// Every VM that holds a medium at a path inside this slot is a leftover of
// an earlier task here. Its settings may be gone with the slot's old
// files, so it cannot be changed: it is unregistered as it is, without
// --delete, which would take the media it holds with it.
int free_stale_media(const VBOX_VM& vm, const std::string& slot,
                     const std::string& medium, const std::string& info) {
  for (const MEDIUM_USER& user : read_medium_users(info)) {
    write_log_line(
        "Removing VM '%s' {%s}: an earlier task left it registered with this "
        "slot's disk.",
        user.name.c_str(), user.uuid.c_str());
    run_quietly("unregistervm " + quote_arg(user.uuid) + " ",
                "remove stale VM");
  }
  write_log_line(
      "Removing the slot's media that VirtualBox still had registered. (%s)",
      medium.c_str());
  close_slot_media(vm, slot, medium);
  return 0;
}

// What a close by path left of the slot's media of `kind` ("disk",
// "dvd", "floppy") is closed by UUID. VirtualBox can keep a second object
// for an image it opened again by its path (after a VM was registered
// anew from its settings file); a close by path answers success and leaves
// that one. Best effort.
void close_slot_leftovers(const std::string& slot, const char* kind,
                          const std::string& tail) {
  const std::string list = std::string(kind) == "disk"  ? "hdds"
                           : std::string(kind) == "dvd" ? "dvds"
                                                        : "floppies";
  std::string command = "list " + list;
  std::string output;
  if (vbm_popen(command, output, "media list", false, false, true)) return;
  for (const std::string& uuid : slot_media_uuids(output, slot)) {
    write_log_line("Removing a medium of the slot that VirtualBox kept. (%s)",
                   uuid.c_str());
    run_quietly(
        std::string("closemedium ") + kind + " " + quote_arg(uuid) + tail,
        "remove leftover medium");
  }
}

}  // namespace

std::vector<std::string> slot_media_uuids(const std::string& output,
                                          const std::string& slot) {
  // One block per medium, blank lines between; only "UUID:" is never
  // translated, and a block's one path is its location.
  std::vector<std::string> uuids;
  const std::string inside = slot + "/";
  std::string uuid;
  bool in_slot = false;
  std::istringstream lines(output + "\n");
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == "\r") {
      if (in_slot && !uuid.empty()) uuids.push_back(uuid);
      uuid.clear();
      in_slot = false;
    } else if (line.compare(0, 5, "UUID:") == 0) {
      uuid = line.substr(5);
      trim_spaces(uuid);
    } else if (line.find(" " + inside) != std::string::npos) {
      in_slot = true;
    }
  }
  return uuids;
}

std::vector<MEDIUM_USER> read_medium_users(const std::string& output) {
  const char kUuidLabel[] = "(UUID: ";
  std::vector<MEDIUM_USER> users;
  size_t length = 0;
  size_t at = find_label(output, MEDIUM_USERS_LABEL, &length);
  if (at == std::string::npos) return users;
  at += length;
  while (at < output.size()) {
    size_t eol = output.find('\n', at);
    std::string line =
        output.substr(at, eol == std::string::npos ? eol : eol - at);
    size_t uuid = line.find(kUuidLabel);
    if (uuid == std::string::npos) break;
    MEDIUM_USER user;
    user.name = line.substr(0, uuid);
    trim_spaces(user.name);
    uuid += sizeof(kUuidLabel) - 1;
    size_t end = line.find(')', uuid);
    user.uuid = line.substr(uuid, end == std::string::npos ? end : end - uuid);
    users.push_back(user);
    if (eol == std::string::npos || eol + 1 >= output.size() ||
        output[eol + 1] != ' ') {
      break;
    }
    at = eol + 1;
  }
  return users;
}

bool read_medium_user(const std::string& output, std::string& uuid) {
  std::vector<MEDIUM_USER> users = read_medium_users(output);
  if (users.empty()) return false;
  uuid = users.front().uuid;
  return true;
}

int VBOX_VM::query_vm_registration() {
  std::string command =
      "showvminfo " + quote_arg(vm_base_name) + " --machinereadable ";
  std::string output;
  int rc =
      vbm_popen(command, output, "registration detection", false, false, true);
  if (rc == ERR_TIMEOUT) return rc;
  if (contains(output, "VBOX_E_OBJECT_NOT_FOUND")) return ERR_NOT_FOUND;
  if (rc == 0 && contains(output, "name=\"" + vm_base_name + "\"")) return 0;
  write_log_line(
      "Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s", rc,
      command.c_str(), output.c_str());
  return rc;
}

int VBOX_VM::register_existing_vm() {
  int32_t slot_no = init_data->slot;
  std::string slot;
  if (!read_slot_path(slot)) return ERR_NOT_FOUND;
  write_log_line("Register VM. (%s, slot#%d)", vm_base_name.c_str(), slot_no);
  vm_instance_name = vm_base_name;
  std::string command = "registervm " +
                        quote_arg(slot + "/" + vm_instance_name + "/" +
                                  vm_instance_name + ".vbox") +
                        " ";
  std::string output;
  return vbm_popen(command, output, "register", true, true, true);
}

bool VBOX_VM::disk_is_registered() {
  std::string slot;
  if (!read_slot_path(slot)) return false;
  if (medium_is_known(slot + "/" + disk_file)) return true;
  if (enable_isocontextualization && enable_cache_disk) {
    return medium_is_known(slot + "/" + cache_file);
  }
  return false;
}

int VBOX_VM::remove_stale_vm() {
  std::string slot;
  if (!read_slot_path(slot)) return ERR_NOT_FOUND;
  // With ISO contextualisation the cache disk is the VM's hard disk.
  const bool cache_is_medium = enable_isocontextualization && enable_cache_disk;
  const std::string& medium = cache_is_medium ? cache_file : disk_file;

  std::string command = "showhdinfo " + quote_arg(slot + "/" + medium) + " ";
  std::string output;
  int rc = vbm_popen(command, output, "get HDD info", true, true, true);
  if (rc) return rc;

  if (medium_is_stale(output)) {
    return free_stale_media(*this, slot, medium, output);
  }
  // VirtualBox names every VM that uses the medium, with its UUID.
  if (read_medium_user(output, vm_instance_name)) return unregister_vm(false);
  if (cache_is_medium) return 0;

  // Registered but used by no VM: forget the media, keep the files.
  close_slot_media(*this, slot, disk_file);
  return 0;
}

int VBOX_VM::unregister_vm(bool delete_media) {
  int32_t slot_no = init_data->slot;
  std::string slot;
  if (!read_slot_path(slot)) return ERR_NOT_FOUND;
  const std::string vm = quote_arg(vm_instance_name);
  const std::string media_tail = delete_media ? " --delete " : " ";
  write_log_line("Deregistering VM. (%s, slot#%d)", vm_instance_name.c_str(),
                 slot_no);

  prune_snapshots(true);

  if (uses_bandwidth_group(*this)) {
    write_log_line("Removing network bandwidth throttle group from VM.");
    // VirtualBox keeps a group that a card still names.
    run_quietly("modifyvm " + vm + " --nicbandwidthgroup1 none ",
                "network throttle group (detach)");
    run_quietly("bandwidthctl " + vm + " remove " +
                    quote_arg(vm_instance_name + "_net") + " ",
                "network throttle group (remove)");
  }

  // Detaching the images first keeps unregistervm --delete off them.
  write_log_line("Removing storage controller(s) from VM.");
  run_quietly("storagectl " + vm + " --name \"Hard Disk Controller\" --remove ",
              "deregister storage controller (fixed disk)");
  if (enable_floppyio) {
    run_quietly("storagectl " + vm + " --name \"Floppy Controller\" --remove ",
                "deregister storage controller (floppy disk)");
  }

  write_log_line("Removing VM from VirtualBox.");
  run_quietly("unregistervm " + vm + " --delete ", "delete VM");

  if (enable_isocontextualization) {
    write_log_line("Removing virtual ISO 9660 disk from VirtualBox.");
    close_medium(slot, "dvd", iso_file, media_tail,
                 "remove virtual ISO 9660 disk");
    if (enable_cache_disk) {
      write_log_line("Removing virtual cache disk from VirtualBox.");
      close_medium(slot, "disk", cache_file, media_tail,
                   "remove virtual cache disk");
    }
  } else {
    write_log_line("Removing virtual disk drive from VirtualBox.");
    close_medium(slot, "disk", disk_file, media_tail, "remove virtual disk");
  }
  if (enable_floppyio) {
    write_log_line("Removing virtual floppy disk from VirtualBox.");
    close_medium(slot, "floppy", floppy_file, media_tail,
                 "remove virtual floppy disk");
  }
  close_slot_leftovers(slot, "disk", media_tail);
  if (enable_isocontextualization) {
    close_slot_leftovers(slot, "dvd", media_tail);
  }
  if (enable_floppyio) close_slot_leftovers(slot, "floppy", media_tail);
  return 0;
}

}  // namespace vboxmanage
