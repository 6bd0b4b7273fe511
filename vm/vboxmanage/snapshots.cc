// Checkpoint snapshots and screenshots.
#include "vm/vboxmanage/snapshots.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/error_numbers.h"
#include "util/log_line.h"
#include "util/numbers.h"
#include "vm/quote_arg.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/output_labels.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace vboxmanage {

// The longest result, "orvik_" plus an 11-character negative number and the terminator, takes 18
// bytes, so the buffer never cuts a name.
std::string checkpoint_snapshot_name(double elapsed_seconds) {
  char name[32];
  snprintf(name, sizeof(name), "orvik_%d", to_int32(elapsed_seconds));
  return name;
}

// Walks the listing from its last line feed back to its start, so later lines come first in the
// result. For "Name: a (UUID: 1)\n Name: b (UUID: 2) *\n" it gives {"1"} when `delete_current` is
// false and {"2", "1"} when it is true. Text after the last line feed is not read, and empty
// output gives no ids.
std::vector<std::string> stale_snapshot_ids(const std::string& output,
                                            bool delete_current) {
  std::vector<std::string> ids;
  // Every line then starts after a line feed, the first one too.
  const std::string list = " \n" + output;
  size_t end = list.rfind('\n');
  while (end != std::string::npos && end > 0) {
    size_t start = list.rfind('\n', end - 1);
    if (start == std::string::npos) break;
    const std::string line = list.substr(start + 1, end - start - 1);
    end = start;

    if (has_label(line, NO_SNAPSHOTS_LABEL)) break;
    // The asterisk marks the current snapshot, the one restore_checkpoint_snapshot goes back to.
    if (!delete_current && line.find('*') != std::string::npos) continue;
    size_t at = line.find("(UUID: ");
    if (at == std::string::npos) continue;
    at += 7;
    // Without a ')' the count is huge and substr stops at the end of the line.
    ids.push_back(line.substr(at, line.find(')', at) - at));
  }
  return ids;
}

int VBOX_VM::take_checkpoint_snapshot(double elapsed_seconds) {
  if (disable_automatic_checkpoints) return 0;
  write_log_line("Creating new snapshot for VM.");
  vm_state_may_have_changed = true;
  pause_vm();

  std::string command = "snapshot " + quote_arg(vm_instance_name) + " take " +
                        checkpoint_snapshot_name(elapsed_seconds);
  std::string output;
  int r = vbm_popen(command, output, "create new snapshot", true, true, true);
  // The VM stays paused; the driver decides what follows.
  if (r) return r;

  // A failed resume shows up in the next poll.
  resume_vm();
  poll_vm(false);
  prune_snapshots(false);
  write_log_line("Checkpoint completed.");
  return 0;
}

int VBOX_VM::prune_snapshots(bool delete_current) {
  // At deregistration (delete_current) failures are expected and not logged.
  const bool log_errors = !delete_current;
  vm_state_may_have_changed = true;
  std::string command = "snapshot " + quote_arg(vm_instance_name) + " list ";
  std::string output;
  int r = vbm_popen(command, output, "enumerate snapshot(s)", log_errors, false,
                    true);
  if (r) return r;

  for (const std::string& uuid : stale_snapshot_ids(output, delete_current)) {
    write_log_line("Deleting stale snapshot.");
    command = "snapshot " + quote_arg(vm_instance_name) + " delete " +
              quote_arg(uuid) + " ";
    r = vbm_popen(command, output, "delete stale snapshot", log_errors, false,
                  true);
    if (r) return r;
  }
  return 0;
}

int VBOX_VM::restore_checkpoint_snapshot() {
  if (disable_automatic_checkpoints) return 0;
  write_log_line("Restore from previously saved snapshot.");
  vm_state_may_have_changed = true;
  std::string command =
      "snapshot " + quote_arg(vm_instance_name) + " restorecurrent ";
  std::string output;
  int r =
      vbm_popen(command, output, "restore current snapshot", true, false, true);
  if (r) return r;
  write_log_line("Restore completed.");
  return 0;
}

// Returns 0 for a skipped capture as well, so success does not prove that an image was written.
int VBOX_VM::take_screenshot() {
  // Hosts at 5.0.0 or older (or of unknown version) are not asked.
  if (!hypervisor_version_above(5, 0, 0)) return 0;
  std::string slot;
  if (!read_slot_path(slot)) return ERR_NOT_FOUND;
  write_log_line("Capturing screenshot.");
  // The file name is fixed, so every capture in a slot goes to the same path.
  std::string command = "controlvm " + quote_arg(vm_instance_name) +
                        " screenshotpng " +
                        quote_arg(slot + "/vbox_screenshot.png");
  std::string output;
  int r = vbm_popen(command, output, "capture screenshot", true, true, true);
  if (r) return r;
  write_log_line("Screenshot completed.");
  return 0;
}

}  // namespace vboxmanage
