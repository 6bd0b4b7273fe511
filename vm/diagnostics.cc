// Failure diagnostics of the controller: VirtualBox's logs and the command
// trace read back, the known failure signatures of the VM log, the guest's
// log lines and the screenshot report.
#include "vm/vbox_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/base64.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/md5.h"

namespace {

// A tail shorter than this below the limit is taken to have been cut
// mid-line, so its first line is dropped.
constexpr uint32_t kPartialLineSlack = 115;

int read_log_file(const std::string& path, std::string& text, bool tail_only,
                  uint32_t byte_limit, int missing_result) {
  if (!path_exists(path.c_str())) return missing_result;
  size_t max = tail_only ? byte_limit : 0;
  load_file_text(path.c_str(), text, max, tail_only);
  if (tail_only && byte_limit >= kPartialLineSlack &&
      text.size() >= byte_limit - kPartialLineSlack) {
    size_t eol = text.find('\n');
    if (eol != std::string::npos) text.erase(0, eol + 1);
  }
  return 0;
}

// What VirtualBox itself writes before a guest's echoed text; everything
// after it on the line is the guest's.
constexpr char kGuestLogMark[] = "Guest Log:";

bool contains_any(const std::string& text, const char* const* needles) {
  for (; *needles; needles++) {
    if (text.find(*needles) != std::string::npos) return true;
  }
  return false;
}

// The log with the guest's part of each echoed line removed, so that a
// guest cannot write VirtualBox's failure signatures for it.
std::string virtualbox_text(const std::string& log) {
  std::string text;
  text.reserve(log.size());
  size_t start = 0;
  size_t guest = log.find(kGuestLogMark);
  while (start < log.size()) {
    size_t eol = log.find('\n', start);
    size_t end = eol == std::string::npos ? log.size() : eol;
    if (guest < start) guest = log.find(kGuestLogMark, start);
    if (guest < end) end = guest;
    text.append(log, start, end - start);
    text += '\n';
    if (eol == std::string::npos) break;
    start = eol + 1;
  }
  return text;
}

bool virtualbox_lines_contain_any(const std::string& log,
                                  const char* const* needles) {
  return contains_any(virtualbox_text(log), needles);
}

// Control bytes shown as \xHH, so that a guest's carriage return or
// terminal escape cannot forge or hide lines of the program's log. Tabs
// stay, and so do line feeds when `keep_line_feeds`, with a carriage
// return just before one (a Windows host's line end).
std::string with_visible_controls(const std::string& text,
                                  bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool line_end = keep_line_feeds &&
                    (c == '\n' ||
                     (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
    if ((c >= 0x20 && c != 0x7f) || c == '\t' || line_end) {
      out += static_cast<char>(c);
      continue;
    }
    char code[8];
    snprintf(code, sizeof(code), "\\x%02x", c);
    out += code;
  }
  return out;
}

// Hours, minutes, seconds, fraction: true when `a` is later than `b`.
bool stamp_is_later(const int32_t a[4], const int32_t b[4]) {
  for (int i = 0; i < 4; i++) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

// The lines of VirtualBox after which a poll may tell something new: the
// console's and the VMM's, written for every state change of a running VM.
const char* const kPollMarks[] = {
    "Console: Machine state changed to '",
    "Changing the VM state from '",
};

bool asks_for_poll(const std::string& line) {
  for (const char* mark : kPollMarks) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The tail keeps its last kTailBytes and all of `added`, from a line start.
constexpr size_t kTailBytes = 8192;
void keep_log_tail(std::string& tail, const std::string& added) {
  tail += added;
  size_t keep = added.size() > kTailBytes ? added.size() : kTailBytes;
  if (tail.size() <= keep) return;
  size_t cut = tail.size() - keep;
  size_t eol = tail.rfind('\n', cut - 1);
  tail.erase(0, eol == std::string::npos ? cut : eol + 1);
}

}  // namespace

int VBOX_BASE::read_service_log(std::string& text, bool tail_only,
                                uint32_t byte_limit) {
  // No home known: VirtualBox chose one itself, and "/VBoxSVC.log" is not it.
  if (vbox_home_dir.empty()) return 0;
  return read_log_file(vbox_home_dir + "/VBoxSVC.log", text, tail_only,
                       byte_limit, 0);
}

int VBOX_BASE::read_vm_log(std::string& text, bool tail_only,
                           uint32_t byte_limit) {
  return read_log_file(vm_base_name + "/Logs/VBox.log", text, tail_only,
                       byte_limit, 0);
}

int VBOX_BASE::read_trace_log(std::string& text, bool tail_only,
                              uint32_t byte_limit) {
  return read_log_file("vbox_trace.txt", text, tail_only, byte_limit,
                       ERR_NOT_FOUND);
}

int VBOX_BASE::read_startup_log(std::string& text, bool tail_only,
                                uint32_t byte_limit) {
  return read_log_file(vm_base_name + "/Logs/VBoxStartup.log", text, tail_only,
                       byte_limit, 0);
}

bool VBOX_BASE::vm_log_shows_accel_disabled() {
  static const char* const texts[] = {
      "VERR_VMX_MSR_LOCKED_OR_DISABLED",    "VERR_SVM_DISABLED",
      "VERR_VMX_MSR_VMXON_DISABLED",        "VERR_VMX_MSR_SMX_VMXON_DISABLED",
      "VERR_VMX_MSR_VMX_DISABLED",          "VERR_VMX_MSR_ALL_VMX_DISABLED",
      "VERR_VMX_MSR_LOCKING_FAILED",        "VERR_VMX_MSR_VMX_ENABLE_FAILED",
      "VERR_VMX_MSR_SMX_VMX_ENABLE_FAILED", nullptr};
  return virtualbox_lines_contain_any(vm_log_tail, texts);
}

bool VBOX_BASE::vm_log_shows_accel_locked() {
  static const char* const texts[] = {"VERR_VMX_IN_VMX_ROOT_MODE",
                                      "VERR_SVM_IN_USE", nullptr};
  return virtualbox_lines_contain_any(vm_log_tail, texts);
}

bool VBOX_BASE::vm_log_shows_accel_unsupported() {
  static const char* const texts[] = {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM",
                                      nullptr};
  return virtualbox_lines_contain_any(vm_log_tail, texts);
}

bool VBOX_BASE::vm_log_shows_power_up_failure() {
  // "rc=" up to 6.1, "hrc=" from 7.0; the code's name is E_FAIL on
  // Windows and NS_ERROR_FAILURE on the other hosts.
  static const char* const texts[] = {
      "Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))",
      "Power up failed (vrc=VINF_SUCCESS, hrc=E_FAIL (0X80004005))",
      "Power up failed (vrc=VINF_SUCCESS, rc=NS_ERROR_FAILURE (0X80004005))",
      "Power up failed (vrc=VINF_SUCCESS, hrc=NS_ERROR_FAILURE (0X80004005))",
      nullptr};
  return virtualbox_lines_contain_any(vm_log_tail, texts);
}

bool VBOX_BASE::vm_log_shows_host_out_of_memory() {
  static const char* const texts[] = {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY",
                                      nullptr};
  return virtualbox_lines_contain_any(vm_log_tail, texts);
}

bool VBOX_BASE::vm_log_shows_guest_out_of_memory() {
  // The guest's own report, so its echoed lines count here.
  static const char* const texts[] = {"EXIT_OUT_OF_MEMORY", nullptr};
  return contains_any(vm_log_tail, texts);
}

bool VBOX_BASE::start_shows_driver_missing() {
  static const char* const code[] = {"VERR_VM_DRIVER_NOT_INSTALLED", nullptr};
  if (virtualbox_lines_contain_any(vm_log_tail, code)) return true;
  std::string trace;
  if (read_trace_log(trace, true, 16384) != 0) return false;
  // Only the start's own record: the commands before and after it say
  // nothing of this start.
  const char kRecord[] = "\nCommand: ";
  size_t at = trace.rfind(std::string(kRecord) + "VBoxManage -q startvm ");
  if (at == std::string::npos) return false;
  size_t end = trace.find(kRecord, at + 1);
  const std::string start = trace.substr(at, end - at);
  if (contains_any(start, code)) return true;
  if (start.find("terminated unexpectedly during startup with exit code 1 "
                 "(0x1)") == std::string::npos) {
    return false;
  }
  std::string startup_log;
  read_startup_log(startup_log, true, 8192);
  return contains_any(startup_log, code);
}

bool VBOX_BASE::vm_settings_file_exists() {
  std::string slot;
  if (!read_slot_path(slot)) return false;
  std::string path = slot + "/" + vm_base_name + "/" + vm_base_name + ".vbox";
  return path_exists(path.c_str());
}

void VBOX_BASE::dump_hypervisor_diagnostics(bool with_logs) {
  std::string service_log, vm_log, trace_log, startup_log;
  read_service_log(service_log, true, 8192);
  read_vm_log(vm_log, true, 8192);
  read_trace_log(trace_log, true, 8192);
  read_startup_log(startup_log, true, 8192);
  int32_t exit_code = 0;
  read_vm_exit_code(exit_code);

  if (with_logs) {
    dump_screenshot_report();
    fprintf(stderr,
            "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n"
            "    VM Startup Log:\n\n%s\n    VM Trace Log:\n\n%s",
            service_log.c_str(), with_visible_controls(vm_log, true).c_str(),
            startup_log.c_str(), trace_log.c_str());
  }
  if (exit_code != 0) {
    fprintf(stderr, "\n    VM Exit Code: %d (0x%x)\n\n", exit_code,
            static_cast<unsigned>(exit_code));
  }
  fflush(stderr);
}

void VBOX_BASE::dump_guest_log_lines() {
  // Until this controller's start is confirmed, VBox.log is a previous
  // run's: its lines were reported by that run, and their stamps would hide
  // the new log's, which count from 00:00:00 again. Once confirmed, the new
  // log is read from its beginning.
  if (start_confirmed != vm_log_cursor_confirmed) {
    vm_log_cursor = LOG_CURSOR();
    vm_log_cursor_confirmed = start_confirmed;
    vm_log_tail.clear();
  }
  LOG_READ read;
  if (read_new_log_lines(vm_base_name + "/Logs/VBox.log", kVmLogBytesPerRead,
                         vm_log_cursor, read) != 0) {
    return;
  }
  if (read.started_over) {
    // Another VM process's log: what the old one said is over.
    vm_log_tail.clear();
    vm_state_may_have_changed = true;
  }
  if (read.skipped) {
    write_log_line("VM log: %llu bytes written at once were skipped.",
                   static_cast<unsigned long long>(read.skipped));
    vm_state_may_have_changed = true;
  }
  keep_log_tail(vm_log_tail, read.text);
  const std::string& text = read.text;
  size_t start = 0;
  size_t eol;
  while ((eol = text.find('\n', start)) != std::string::npos) {
    std::string line = text.substr(start, eol - start);
    start = eol + 1;
    size_t guest = line.find(kGuestLogMark);
    if (asks_for_poll(line.substr(0, guest))) {
      vm_state_may_have_changed = true;
    }
    if (guest == std::string::npos || !start_confirmed) continue;
    // A Windows host ends its lines with a carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int32_t stamp[4];
    if (sscanf(line.c_str(), "%d:%d:%d.%d", &stamp[0], &stamp[1], &stamp[2],
               &stamp[3]) != 4) {
      continue;
    }
    if (!stamp_is_later(stamp, last_guest_log_stamp)) continue;
    memcpy(last_guest_log_stamp, stamp, sizeof(stamp));
    write_log_line("%s",
                   with_visible_controls(line.substr(guest), false).c_str());
  }
}

int VBOX_BASE::dump_screenshot_report() {
  std::string path;
  if (!read_slot_path(path)) return 0;
  path += "/vbox_screenshot.png";
  if (!path_exists(path.c_str())) return 0;

  char digest[33];
  double size = 0;
  int r = md5_file(path.c_str(), digest, size);
  if (r) return r;

  size_t bytes = static_cast<size_t>(size);
  // malloc rather than new: an image too large for memory is a logged
  // failure, not an exception.
  unsigned char* buffer =
      static_cast<unsigned char*>(malloc(bytes ? bytes : 1));
  if (!buffer) {
    write_log_line("Failed to allocate buffer for screenshot image dump.");
    return ERR_MALLOC;
  }
  FILE* f = fopen_retry(path.c_str(), "rb");
  if (!f) {
    write_log_line("Failed to open screenshot image file. (%s)", path.c_str());
    free(buffer);
    return ERR_FOPEN;
  }
  size_t got = fread(buffer, 1, bytes, f);
  if (got < bytes) {
    write_log_line("Failed to read screenshot image file into buffer.");
  }
  std::string data = to_base64(buffer, got);
  fclose(f);
  free(buffer);

  fprintf(stderr,
          "\nScreen Shot Information (Base64 Encoded PNG):\nMD5 Signature: "
          "%s\nData: %s\n\n",
          digest, data.c_str());
  fflush(stderr);
  return 0;
}
