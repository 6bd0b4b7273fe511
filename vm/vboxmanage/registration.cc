// What VirtualBox already knows of the job's VM and media, registration of a
// VM whose settings file sits in the slot, removal of a stale VM that holds
// the job's disk, and deregistration with the media at the end.
#include "vm/vboxmanage/registration.h"

#include <cstdint>
#include <string>

#include "util/error_numbers.h"
#include "util/log_line.h"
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

// Opening an image that VirtualBox does not know fails with one of these;
// a known image whose UUID differs from the file's gives the last.
bool medium_is_known(const std::string& path) {
  std::string command = "showhdinfo " + quote_arg(path) + " ";
  std::string output;
  int rc = vbm_popen(command, output, "hdd registration", false, false, true);
  return rc == 0 && !contains(output, "VBOX_E_FILE_ERROR") &&
         !contains(output, "VBOX_E_OBJECT_NOT_FOUND") &&
         !contains(output, "does not match the value");
}

}  // namespace

bool read_medium_user(const std::string& output, std::string& uuid) {
  const char kUuidLabel[] = "(UUID: ";
  size_t users = find_label(output, MEDIUM_USERS_LABEL);
  if (users == std::string::npos) return false;
  size_t at = output.find(kUuidLabel, users);
  if (at == std::string::npos) return false;
  at += sizeof(kUuidLabel) - 1;
  size_t end = output.find(')', at);
  uuid = output.substr(at, end == std::string::npos ? end : end - at);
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

  // VirtualBox names every VM that uses the medium, with its UUID.
  if (read_medium_user(output, vm_instance_name)) return unregister_vm(false);
  if (cache_is_medium) return 0;

  // Registered but used by no VM: forget the media, keep the files.
  close_medium(slot, "disk", disk_file, " ", "remove virtual disk");
  if (enable_floppyio) {
    close_medium(slot, "floppy", floppy_file, " ",
                 "remove virtual floppy disk");
  }
  if (enable_isocontextualization) {
    std::string dvd =
        "closemedium dvd " + quote_arg(slot + "/" + iso_file) + " ";
    vbm_popen(dvd, output, "remove virtual ISO 9660 disk", false, true, true);
  }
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
  return 0;
}

}  // namespace vboxmanage
