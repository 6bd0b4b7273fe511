// The new VM's storage: the disk controller, the job's disk or ISO image,
// the cache disk, the guest additions, and the floppy data channel.
#include "vm/vboxmanage/vm_creation.h"

#include <cstdint>
#include <string>

#include "floppy/floppy_channel.h"
#include "util/error_numbers.h"
#include "util/log_line.h"
#include "vm/quote_arg.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

namespace {

bool is_one_of(const std::string& text, const char* const* words) {
  for (; *words; words++) {
    if (text == *words) return true;
  }
  return false;
}

// storageattach on the disk controller; `what` is the rest of the line.
int attach(VBOX_VM& vm, const std::string& what, const char* item) {
  return run_creation_command(
      "storageattach " + quote_arg(vm.vm_instance_name) +
          " --storagectl \"Hard Disk Controller\" " + what,
      item, true);
}

// The type options of attach_medium; a hard disk is attached under a fresh
// random UUID.
const char kDvdDrive[] = "dvddrive";
const char kHardDisk[] = "hdd --setuuid \"\"";

// The image at `path` as device 0 on `port`.
int attach_medium(VBOX_VM& vm, const char* port, const char* type,
                  const std::string& path, const char* item) {
  return attach(vm,
                std::string("--port ") + port + " --device 0 --type " + type +
                    " --medium " + quote_arg(path) + " ",
                item);
}

int attach_guest_additions(VBOX_VM& vm, const char* port) {
  if (vm.guest_additions_iso.empty()) return 0;
  write_log_line("Adding VirtualBox Guest Additions to VM.");
  return attach_medium(vm, port, kDvdDrive, vm.guest_additions_iso,
                       "storage attach (guest additions image)");
}

int attach_images(VBOX_VM& vm, const std::string& slot) {
  int r;
  if (vm.enable_isocontextualization) {
    write_log_line("Adding virtual ISO 9660 disk drive to VM. (%s)",
                   vm.iso_file.c_str());
    r = attach_medium(vm, "0", kDvdDrive, slot + "/" + vm.iso_file,
                      "storage attach (ISO 9660 image)");
    if (r) return r;
    r = attach_guest_additions(vm, "2");
    if (r) return r;
    if (vm.enable_cache_disk) {
      write_log_line("Adding virtual cache disk drive to VM. (%s)",
                     vm.cache_file.c_str());
      r = attach_medium(vm, "1", kHardDisk, slot + "/" + vm.cache_file,
                        "storage attach (cached disk)");
      if (r) return r;
    }
    return 0;
  }
  write_log_line("Adding virtual disk drive to VM. (%s)", vm.disk_file.c_str());
  r = attach_medium(vm, "0", kHardDisk, slot + "/" + vm.disk_file,
                    "storage attach (fixed disk)");
  if (r) return r;
  return attach_guest_additions(vm, "1");
}

int attach_floppy_channel(VBOX_VM& vm, const std::string& slot) {
  delete vm.floppy_channel;
  const std::string image = slot + "/" + vm.floppy_file;
  vm.floppy_channel = new floppy::FLOPPY_CHANNEL(image.c_str());
  if (!vm.floppy_channel->is_usable()) {
    write_log_line("Creating virtual floppy image failed.");
    write_log_line("Error Code '%d' Error Message '%s'",
                   vm.floppy_channel->error_code,
                   vm.floppy_channel->error_text.c_str());
    return ERR_FWRITE;
  }
  write_log_line("Adding virtual floppy disk drive to VM.");
  // The floppy controller implies the device type.
  return run_creation_command(
      "storageattach " + quote_arg(vm.vm_instance_name) +
          " --storagectl \"Floppy Controller\" --port 0 --device 0 --medium " +
          quote_arg(image) + " ",
      "storage attach (floppy disk)", true);
}

}  // namespace

std::string storage_controller_extras(VBOX_BASE& vm, const std::string& type) {
  static const char* const cached[] = {"sata", "SATA", "scsi", "SCSI",
                                       "sas",  "SAS",  nullptr};
  static const char* const sata[] = {"sata", "SATA", nullptr};
  std::string extras;
  if (is_one_of(type, cached)) extras += "--hostiocache off ";
  if (is_one_of(type, sata)) {
    // storagectl knows only --portcount from 4.3.0 on. Every version above
    // -1.0.0 is one that could be read; an unreadable one is taken as new,
    // since the old spelling would leave the VM without a disk controller.
    const bool known = vm.hypervisor_version_above(-1, 0, 0);
    const bool before_4_3 = !vm.hypervisor_version_above(4, 2, INT32_MAX);
    extras += known && before_4_3 ? "--sataportcount 3" : "--portcount 3";
  }
  return extras;
}

int attach_storage(VBOX_VM& vm, const std::string& slot) {
  const std::string name = quote_arg(vm.vm_instance_name);
  write_log_line("Adding storage controller(s) to VM.");
  int r = run_creation_command(
      "storagectl " + name + " --name \"Hard Disk Controller\" --add " +
          quote_arg(vm.vm_disk_controller_type) + " --controller " +
          quote_arg(vm.vm_disk_controller_model) + " " +
          storage_controller_extras(vm, vm.vm_disk_controller_type),
      "add storage controller (fixed disk)", true);
  if (r) return r;
  if (vm.enable_floppyio) {
    r = run_creation_command(
        "storagectl " + name + " --name \"Floppy Controller\" --add floppy ",
        "add storage controller (floppy)", true);
    if (r) return r;
  }
  r = attach_images(vm, slot);
  if (r) return r;
  if (vm.enable_floppyio) return attach_floppy_channel(vm, slot);
  return 0;
}

}  // namespace vboxmanage
