#include "vm/vbox_base.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "floppy/floppy_channel.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"

namespace {

// A --register_only run stops here; the driver knows this code.
constexpr int kRegisteredOnly = -108;

// In the slot while the VM is being built. A process killed meanwhile
// leaves a VM registered without its disk or shared folder; the next start
// finds this file and builds the VM again instead of running that one.
constexpr char kBuildMarker[] = "vbox_vm_building";

// Three dot-separated decimal numbers at the start of the text.
bool parse_version(const std::string& text, long out[3]) {
  const char* p = text.c_str();
  for (int i = 0; i < 3; i++) {
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    out[i] = strtol(p, &end, 10);
    p = end;
    if (i < 2) {
      if (*p != '.') return false;
      p++;
    }
  }
  return true;
}

}  // namespace

const INIT_DATA kNoInitData;

VBOX_BASE::~VBOX_BASE() { delete floppy_channel; }

int VBOX_BASE::remove_half_built_vm(int registration) {
  bool unknown = registration == ERR_NOT_FOUND;
  if (unknown && !vm_settings_file_exists()) return 0;
  write_log_line("Removing the VM an earlier run left half built.");
  if (unknown) {
    int r = register_existing_vm();  // so that it can be removed
    if (r) return r;
  }
  vm_instance_name = vm_base_name;
  unregister_vm(false);  // the job's files stay
  return query_vm_registration() == ERR_NOT_FOUND ? 0 : RESULT_RETRY_LATER;
}

bool VBOX_BASE::build_unfinished() const { return path_exists(kBuildMarker); }

int VBOX_BASE::bring_up_vm(bool restore) {
  int r = query_vm_registration();
  if (r == ERR_TIMEOUT) return RESULT_RETRY_LATER;
  bool half_built = path_exists(kBuildMarker);
  if (half_built && (r == 0 || r == ERR_NOT_FOUND)) {
    r = remove_half_built_vm(r);
    if (r) return r;
    r = ERR_NOT_FOUND;
  }
  if (r == ERR_NOT_FOUND) {
    if (!half_built && vm_settings_file_exists()) {
      r = register_existing_vm();
      if (r) return r;
    } else {
      int fd = open(kBuildMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
      if (disk_is_registered()) {
        r = remove_stale_vm();
        if (r) return r;
      }
      r = build_vm();
      if (r) return r;
      unlink(kBuildMarker);
    }
  }
  // Any other query failure: carry on as if the VM were registered.
  if (stop_after_registration) return kRegisteredOnly;

  vm_instance_name = vm_base_name;
  poll_vm(false);
  if ((is_up || is_stuck) && power_off_vm() != 0) return ERR_NOT_EXITED;
  if (restore) {
    r = restore_checkpoint_snapshot();
    if (r) return r;
  }
  if (client_wants_stop && client_wants_stop()) return RESULT_CLIENT_STOP;
  return start_vm();
}

void VBOX_BASE::tear_down_vm() {
  power_off_vm();
  unregister_vm(true);
  // Give VirtualBox time to release the files before the slot is cleaned.
  sleep_seconds(5);
}

bool VBOX_BASE::hypervisor_version_above(int32_t major, int32_t minor,
                                         int32_t release) {
  long v[3];
  if (!parse_version(detected_version, v)) return false;
  const long wanted[3] = {major, minor, release};
  for (int i = 0; i < 3; i++) {
    if (v[i] != wanted[i]) return v[i] > wanted[i];
  }
  return false;
}

bool VBOX_BASE::read_slot_path(std::string& path) {
  path.clear();
  // Sized by getcwd itself: a slot path has no length limit of ours.
  char* working = getcwd(nullptr, 0);
  if (!working) {
    write_log_line("Can't read the path of the slot directory: %s",
                   strerror(errno));
    return false;
  }
  path = working;
  free(working);
  return true;
}

int VBOX_BASE::read_floppy_message(std::string& text) {
  if (!enable_floppyio || !floppy_channel) return 1;
  std::string received;
  if (floppy_channel->get_message(received) >= 0) {
    last_floppy_message = received;
  }
  text = last_floppy_message;
  return 0;
}

int VBOX_BASE::write_floppy_message(const std::string& text) {
  if (!enable_floppyio || !floppy_channel) return 1;
  floppy_channel->put_message(text);
  return 0;
}
