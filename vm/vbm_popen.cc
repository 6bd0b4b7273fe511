#include "vm/vbm_popen.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/log_line.h"
#include "vm/shell_command.h"
#include "vm/vbm_recorder.h"

namespace {

const char* const TRACE_FILE = "vbox_trace.txt";
const char* const REPLAY_FILE = "vbox_replay.txt";

const char* const SESSION_LOCK_NOTE =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. ORVIK cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";
const char* const SERVICE_NOTE =
    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
    "be reinstalled.\n\n";

const char* const UNPASSABLE_TEXT =
    "Not run: a value in the command holds a line break or a NUL byte.\n";

const char* const CUT_SHORT_TEXT =
    "Cut short: the client asked the task to end.\n";

const char* const TRIM_MARK = "[... earlier records left out ...]\n";

// The code after the first "(0x", or 0 when there is none.
int printed_code(const std::string& output) {
  size_t open = output.find("(0x");
  if (open == std::string::npos) return 0;
  size_t close = output.find(')', open);
  std::string digits =
      output.substr(open + 1, close == std::string::npos ? std::string::npos
                                                         : close - open - 1);
  // 64 bits on every target, so an over-long number is cut alike on both.
  unsigned long long value = strtoull(digits.c_str(), nullptr, 16);
  return static_cast<int>(static_cast<uint32_t>(value));
}

bool has_error_line(const std::string& output) {
  // 4.x prints its syntax errors without the tool's name.
  for (const char* head :
       {"VBoxManage: error:", "VBoxManage.exe: error:", "Syntax error:"}) {
    size_t at = output.find(head);
    while (at != std::string::npos) {
      if (at == 0 || output[at - 1] == '\n') return true;
      at = output.find(head, at + 1);
    }
  }
  return false;
}

// E_ACCESSDENIED: with "The object is not ready", another process reads the
// machine (showvminfo locks it while it reads).
constexpr int kAccessDenied = static_cast<int>(0x80070005u);

// True when the machine is held by a session or another reader for now.
// VBOX_E_INVALID_OBJECT_STATE alone says no such thing: a medium or a
// snapshot refuses with the same code.
bool machine_is_busy(int result, const std::string& output) {
  static const char* const lock_texts[] = {
      "is already locked for a session", "is already locked by a session",
      "already has a lock request pending", "while it is locked"};
  if (result == kAccessDenied) {
    return output.find("The object is not ready") != std::string::npos;
  }
  if (result != VBM_SESSION_LOCKED) return false;
  for (const char* text : lock_texts) {
    if (output.find(text) != std::string::npos) return true;
  }
  return false;
}

bool passable(const std::string& line) {
  return line.find_first_of(std::string("\n\0", 2)) == std::string::npos;
}

// `line` with its line feeds and NUL bytes written as "\n" and "\0", so
// that its record stays one line and cannot pose as another.
std::string shown_form(const std::string& line) {
  std::string shown;
  for (char c : line) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Appends `note` unless `notes` already mention `key`.
void add_note_once(std::string& notes, const char* key, const char* note) {
  if (notes.find(key) == std::string::npos) notes += note;
}

// Rewrites `name` with its last `keep` bytes (from a line start, after a
// line marking the cut) once it is over `limit` bytes.
void keep_bounded(const char* name, off_t limit, size_t keep) {
  struct stat info;
  if (stat(name, &info) != 0 || info.st_size <= limit) return;
  FILE* in = fopen(name, "rbe");
  if (!in) return;
  std::string tail(keep, '\0');
  size_t got = 0;
  if (fseeko(in, info.st_size - static_cast<off_t>(keep), SEEK_SET) == 0) {
    got = fread(&tail[0], 1, keep, in);
  }
  fclose(in);
  tail.resize(got);
  size_t eol = tail.find('\n');
  tail.erase(0, eol == std::string::npos ? 0 : eol + 1);
  std::string fresh = std::string(name) + ".new";
  FILE* out = fopen(fresh.c_str(), "wbe");
  if (!out) return;
  bool whole = fputs(TRIM_MARK, out) >= 0 &&
               fwrite(tail.data(), 1, tail.size(), out) == tail.size();
  // Renamed only when whole, so a failed write never loses the records.
  if (fclose(out) == 0 && whole) {
    rename(fresh.c_str(), name);
  } else {
    remove(fresh.c_str());
  }
}

FILE* open_for_append(const char* name) {
  keep_bounded(name, kVbmRecordFileLimit, kVbmRecordFileKept);
  // "e": close-on-exec, so a command started meanwhile cannot inherit it.
  return fopen(name, "ae");
}

// Asked while a command runs; see set_command_cut_short.
bool (*cut_short_check)() = nullptr;
bool cut_short_seen = false;
int last_result = 0;
bool lock_named = false;  // see vbm_session_lock_named

// Keeps what a VBM_SESSION_LOCKED result meant, for vbm_session_lock_named.
void remember_lock(int result, const std::string& output) {
  if (result == VBM_SESSION_LOCKED) {
    lock_named = machine_is_busy(result, output);
  }
}

// The pause between attempts, in steps of at most a second so that the
// client's quit or abort is heard. False when it cut the pause short.
bool pause_unless_cut_short(double seconds) {
  if (!cut_short_check) {
    sleep_seconds(seconds);
    return true;
  }
  while (seconds > 0) {
    if (cut_short_check()) return false;
    double step = seconds < 1 ? seconds : 1;
    sleep_seconds(step);
    seconds -= step;
  }
  return !cut_short_check();
}

}  // namespace

void set_command_cut_short(bool (*wanted)()) {
  cut_short_check = wanted;
  cut_short_seen = false;
}

bool command_was_cut_short() { return cut_short_seen; }

int vbm_last_result() { return last_result; }

bool vbm_session_lock_named() { return lock_named; }

bool vbm_service_unreachable(int result) {
  return result == VBM_SERVICE_UNREACHABLE ||
         result == VBM_SERVICE_NOT_REGISTERED;
}

bool vbm_service_gone(int result) {
  return result == VBM_SERVICE_GONE || result == VBM_SERVICE_CALL_FAILED;
}

int result_code_of(const std::string& output) {
  int result = printed_code(output);
  // Syntax errors come without a code; they are failures all the same.
  if (result == 0 && has_error_line(output)) result = VBM_E_FAIL;
  if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) {
    result = VBM_SERVICE_GONE;
  }
  return result;
}

bool shell_refused(const std::string& output, bool through_shell,
                   int exit_status) {
  if (!through_shell || exit_status <= 0) return false;
  // The shell runs as "sh", so its own complaints start with "sh: ".
  for (size_t at = 0; at < output.size(); ++at) {
    if (output.compare(at, 4, "sh: ") == 0) return true;
    at = output.find('\n', at);
    if (at == std::string::npos) break;
  }
  return false;
}

int vbm_popen_once(const std::string& command, std::string& output) {
  output.clear();
  if (!passable(command)) {
    output = UNPASSABLE_TEXT;
    return ERR_INVALID_PARAM;
  }
  COMMAND_WATCH watch;
  watch.time_limit = kVbmTimeLimit;
  watch.cut_short = cut_short_check;
  COMMAND_RUN run;
  int started = run_command_line(command, watch, output, run);
  if (started == RESULT_CUT_SHORT) {
    cut_short_seen = true;
    if (!output.empty() && output.back() != '\n') output += '\n';
    output += CUT_SHORT_TEXT;
    return RESULT_CUT_SHORT;
  }
  if (started == ERR_FOPEN) {
    write_log_line("vbm_popen popen failed! (%d).", run.error_number);
  }
  int result = result_code_of(output);
  if (started == ERR_TIMEOUT) return ERR_TIMEOUT;
  if (started == ERR_FOPEN && !vbm_service_gone(result)) return ERR_FOPEN;
  if (shell_refused(output, run.through_shell, run.exit_status)) {
    if (!output.empty() && output.back() != '\n') output += '\n';
    output += "Shell exit status: " + std::to_string(run.exit_status) + "\n";
    return ERR_EXEC;
  }
  return result;
}

int vbm_popen(std::string& command, std::string& output, const char* item,
              bool log_errors, bool retry_failures, bool trace) {
  command = "VBoxManage -q " + command;
  int recorded = 0;
  if (vbm_recorder_takes(command, log_errors, output, recorded)) {
    last_result = recorded;
    remember_lock(recorded, output);
    return recorded;
  }
  const std::string shown = passable(command) ? command : shown_form(command);
  double delay = 1.0;
  int retries = 0;
  std::string notes;
  int result = 0;
  while (true) {
    result = vbm_popen_once(command, output);
    if (trace) write_command_trace(shown, output, result);
    if (result == 0) break;
    // A command that hung once would hang again: six of them would block
    // the monitoring loop for an hour and a half.
    if (result == ERR_TIMEOUT) break;
    // Nor would a line that cannot be passed become passable.
    if (result == ERR_INVALID_PARAM) break;
    if (result == RESULT_CUT_SHORT) break;
    bool service_code = false;
    if (machine_is_busy(result, output)) {
      add_note_once(notes, "Another VirtualBox management", SESSION_LOCK_NOTE);
      service_code = true;
    } else if (vbm_service_unreachable(result)) {
      add_note_once(notes, "Unable to communicate with VirtualBox",
                    SERVICE_NOTE);
      service_code = true;
    }
    if (service_code && retries != 0) delay *= 2;
    if (!retry_failures && !service_code) break;
    if (retries > 4) break;
    ++retries;
    if (!pause_unless_cut_short(delay)) {
      cut_short_seen = true;
      result = RESULT_CUT_SHORT;
      break;
    }
  }
  remember_lock(result, output);
  if (result != 0 && log_errors) {
    if (!notes.empty()) output += "\nNotes:\n\n" + notes;
    write_log_line("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s",
                   item ? item : "", result, shown.c_str(), output.c_str());
  }
  last_result = result;
  return result;
}

void write_command_trace(const std::string& command, const std::string& output,
                         int result) {
  append_replay_line(command);
  char head[128];
  format_log_prefix(now_seconds(), static_cast<int>(getpid()), head,
                    sizeof(head));
  FILE* trace = open_for_append(TRACE_FILE);
  if (!trace) return;
  fputs(head, trace);
  fprintf(trace, "\nCommand: %s\nExit Code: %d\nOutput:\n%s\n", command.c_str(),
          result, output.c_str());
  fclose(trace);
}

void append_replay_line(const std::string& command) {
  FILE* replay = open_for_append(REPLAY_FILE);
  if (!replay) return;
  fprintf(replay, "%s\n", command.c_str());
  fclose(replay);
}
