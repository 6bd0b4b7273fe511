// The qemu backend's disk snapshots: external qcow2 overlays, as
// VirtualBox's differencing images. At a take the image the VM writes
// freezes as the snapshot's and a new image on top of it takes the writes;
// a restore puts a fresh image on the snapshot's. The attached disk (the
// base) is never written while an image rests on it. Only the disk is
// kept: QEMU cannot save a machine with a 9p share mounted.
//
// The map of images lives in the VM's Snapshots folder beside its images.
// It is outside input (the folder is in the task's slot), so it names
// images by file name only, resolved in that folder, and a map that does
// not parse, or whose base is not the attached disk, is ignored.
#ifndef KELDRUN_TOOLS_VBOXSIM_QEMU_DISKS_H_
#define KELDRUN_TOOLS_VBOXSIM_QEMU_DISKS_H_

#include <map>
#include <string>
#include <vector>

#include "tools/vboxsim/registry.h"

namespace vboxsim {

// Image names; "" stands for the base everywhere.
struct DISK_MAP {
  std::string base;                              // absolute path
  std::string top;                               // the image the VM writes
  std::map<std::string, std::string> snapshots;  // snapshot uuid -> image
  std::map<std::string, std::string> backing;    // image -> the one below
};

std::string disk_map_text(const DISK_MAP& m);
// Returns 0, or -EINVAL for an unknown line, a missing base, an image name
// that is not a plain "*.qcow2" file name, a reference to an image the map
// does not list, or a backing chain that loops.
int parse_disk_map(const std::string& text, DISK_MAP* m);

// The images the current state or a snapshot rests on, in name order.
std::vector<std::string> needed_images(const DISK_MAP& m);
// The listed images nothing needs any more, in name order.
std::vector<std::string> unneeded_images(const DISK_MAP& m);

// The VM's Snapshots folder and its map file.
std::string disk_images_dir(const VM_RECORD& vm);
std::string disk_map_path(const VM_RECORD& vm);

// The image a launch boots and its format: the map's top, or `attached`
// (format vdi) when there is none or the map is stale.
std::string boot_disk(const VM_RECORD& vm, const std::string& attached,
                      std::string* format);

// Why QEMU may not write the image at `path`, "" when it may: a symbolic
// link to a file outside the link's directory (the task's slot), or a
// file with more than one name, is an image other tasks may share.
std::string shared_image_reason(const std::string& path);

// The hooks. `attached` is the VM's first disk ("" for none: then there
// is nothing to keep and they do nothing). A take of a running or paused
// VM (`monitor_socket` non-empty) goes through QEMU's monitor, which names
// the disk `drive_id`. Each returns 0, or a negative number with `error`
// saying why; the map is then unchanged.
int take_disk_snapshot(const VM_RECORD& vm, const std::string& attached,
                       const std::string& snapshot,
                       const std::string& monitor_socket,
                       const std::string& drive_id, std::string* error);
int restore_disk_snapshot(const VM_RECORD& vm, const std::string& attached,
                          const std::string& snapshot, std::string* error);
// Forgets the snapshot and removes what nothing needs. With `off` and no
// snapshot left the chain is merged into the base, which the VM then
// writes again; a base others may share keeps the chain instead.
int delete_disk_snapshot(const VM_RECORD& vm, const std::string& attached,
                         const std::string& snapshot, bool off,
                         std::string* error);
// Removes every image the map lists, and the map.
void remove_disk_images(const VM_RECORD& vm);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_QEMU_DISKS_H_
