// The pass steps that watch the guest's files: its heartbeat, the
// completion trigger and the temporary-exit trigger.
#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "driver/pass.h"
#include "driver/pass_ends.h"
#include "driver/shared_files.h"
#include "util/log_line.h"

// The guest proves it is alive by moving the file's modification time forward between checks. Each
// success also moves heartbeat_seen_at, from which the next wait is counted; any failure ends the
// pass with kStopped.
NEXT_STEP heartbeat_step(DRIVER& driver, const PASS&) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& s = driver.state;
  if (vm.heartbeat_filename.empty()) return go_on();
  if (!heartbeat_check_due(s, vm.minimum_heartbeat_interval)) return go_on();
  bool failed = false;
  if (!shared_file_exists(vm.heartbeat_filename)) {
    write_log_line("VM Heartbeat file specified, but missing.");
    failed = true;
  }
  struct stat status;
  // Runs even when the file was just found missing, so that case normally logs both messages.
  if (stat_shared_file(vm.heartbeat_filename, status) != 0) {
    write_log_line(
        "VM Heartbeat file specified, but missing file system status. (errno "
        "= '%d')",
        errno);
    failed = true;
  } else {
    int64_t mtime = status.st_mtime;
    // Nothing to compare with yet, so the first check accepts any time: 1000 is compared with 999
    // and passes.
    if (s.first_heartbeat_check) s.heartbeat_mtime = mtime - 1;
    if (mtime > s.heartbeat_mtime) {
      s.heartbeat_mtime = mtime;
      s.heartbeat_seen_at = s.elapsed_time;
    } else {
      write_log_line("VM Heartbeat file specified, but missing heartbeat.");
      failed = true;
    }
  }
  if (failed) return end_pass(driver, kStopped);
  // From here on the job's minimum interval replaces the longer first wait.
  s.first_heartbeat_check = false;
  return go_on();
}

namespace {

// True when the guest left the trigger file `name`; its number, notice and
// message are then read into `number` and `s`, and logged as the `kind`'s.
bool take_trigger(const std::string& name, const char* kind, int32_t& number,
                  DRIVER_STATE& s) {
  // The file's presence is the trigger, not its content: an empty completion file ends the job
  // with status 0.
  if (!shared_file_exists(name)) return false;
  write_log_line("VM %s File Detected.", kind);
  read_trigger_file(name, number, s.trigger_notice, s.trigger_message);
  if (!s.trigger_message.empty()) {
    write_log_line("VM %s Message: %s.", kind, s.trigger_message.c_str());
  }
  return true;
}

}  // namespace

NEXT_STEP completion_step(DRIVER& driver, const PASS&) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& s = driver.state;
  if (!take_trigger(vm.completion_trigger_file, "Completion", s.trigger_status,
                    s)) {
    return go_on();
  }
  // As for a temporary exit: the message stays with the end, and only a
  // notice passes it on.
  NEXT_STEP end = finish_with_message(s.trigger_status, s.trigger_message,
                                      s.trigger_notice);
  end.has_text = s.trigger_notice;
  return end_pass_with(driver, kCompleted, end);
}

NEXT_STEP temporary_exit_step(DRIVER& driver, const PASS&) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& s = driver.state;
  if (!take_trigger(vm.temporary_exit_trigger_file, "Temporary Exit",
                    s.temporary_exit_delay, s)) {
    return go_on();
  }
  delete_shared_file(vm.temporary_exit_trigger_file);
  // The guest's reason goes with the end either way; only a notice passes
  // it on to the client.
  NEXT_STEP end = temporary_exit(s.temporary_exit_delay,
                                 s.trigger_message.c_str(), s.trigger_notice);
  end.has_text = s.trigger_notice;
  return end_pass_with(driver, kTemporaryExitAsked, end);
}
