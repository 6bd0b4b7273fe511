/*
 * Points standard error and output at log files and gathers the settings that the getters hand
 * out. Both short forms of the start go through start_diagnostics_named, which builds the paths,
 * saves and reopens the files, installs the crash handlers and last reads the init data. A stream
 * that cannot be reopened ends the start at once, so the later steps do not run. The results land
 * in one DIAGNOSTICS_STATE, which trace_line and rotate_logs share: the byte counters and lost
 * marks set here bear on when they rotate and whether they write.
 */
#include "runtime/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/diagnostics_state.h"
#include "runtime/runtime_state.h"
#include "runtime/signals.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/xml_text.h"

namespace {

constexpr int kInitLineSize = 256;  // lines of up to 255 characters

// "<dir>/<base><ext>", or "<base><ext>" without a directory; cut to the
// path size like every other path of the program.
void format_path(char* out, const char* dir, const char* base,
                 const char* ext) {
  int n = dir ? snprintf(out, kDiagPathSize, "%s/%s%s", dir, base, ext)
              : snprintf(out, kDiagPathSize, "%s%s", base, ext);
  if (n < 0) out[0] = '\0';
}

void build_paths(DIAGNOSTICS_STATE& d, const char* stdout_base,
                 const char* stderr_base) {
  const char* home = getenv("HOME");
  char dir[kDiagPathSize];
  const char* in = nullptr;
  // Without HOME the files stay in the current directory.
  if ((d.flags & DIAG_FILES_IN_HOME) && home &&
      snprintf(dir, sizeof(dir), "%s/.ORVIK", home) > 0) {
    if (!is_directory(dir)) make_directory(dir);
    in = dir;
  }
  // With DIAG_FILES_IN_HOME, HOME set to /h and the base name "stdout", the first two paths are
  // /h/.ORVIK/stdout.txt and /h/.ORVIK/stdout.old.
  format_path(d.stdout_path, in, stdout_base, ".txt");
  format_path(d.stdout_old_path, in, stdout_base, ".old");
  format_path(d.stderr_path, in, stderr_base, ".txt");
  format_path(d.stderr_old_path, in, stderr_base, ".old");
}

// Reopens `stream` on `path` ("a" or "w"). False when that fails, which
// leaves the stream closed.
bool reopen(const char* path, const char* mode, FILE* stream, FILE*& kept,
            bool& lost, bool unbuffered) {
  // freopen closes the old stream even when it fails, so `kept` becomes null and `lost` tells
  // trace_line not to write to it.
  kept = freopen(path, mode, stream);
  if (!kept) {
    lost = true;
    return false;
  }
  // setvbuf has to come before any other operation on the reopened stream.
  if (unbuffered) setvbuf(kept, nullptr, _IONBF, 0);
  return true;
}

int redirect_streams(DIAGNOSTICS_STATE& d) {
  // The copies come first because mode "w" empties a file as it opens it.
  if (d.flags & DIAG_SAVE_OLD_STDERR) {
    copy_file_contents(d.stderr_path, d.stderr_old_path);
  }
  if (d.flags & DIAG_SAVE_OLD_STDOUT) {
    copy_file_contents(d.stdout_path, d.stdout_old_path);
  }
  if (d.flags & DIAG_STDERR_APPEND) {
    // Text from earlier runs counts towards the rotation limit: with the default 2 MiB, a file of
    // 1.5 MiB is due once trace lines add more than 0.5 MiB.
    size_of_file(d.stderr_path, d.stderr_bytes);
    if (!reopen(d.stderr_path, "a", stderr, d.stderr_stream, d.stderr_lost,
                true)) {
      return ERR_FOPEN;
    }
  } else if (d.flags & DIAG_STDERR_TRUNCATE) {
    if (!reopen(d.stderr_path, "w", stderr, d.stderr_stream, d.stderr_lost,
                true)) {
      return ERR_FOPEN;
    }
  }
  if (d.flags & DIAG_STDOUT_APPEND) {
    size_of_file(d.stdout_path, d.stdout_bytes);
    if (!reopen(d.stdout_path, "a", stdout, d.stdout_stream, d.stdout_lost,
                false)) {
      return ERR_FOPEN;
    }
  } else if (d.flags & DIAG_STDOUT_TRUNCATE) {
    if (!reopen(d.stdout_path, "w", stdout, d.stdout_stream, d.stdout_lost,
                false)) {
      return ERR_FOPEN;
    }
  }
  return 0;
}

void read_init_data_values(DIAGNOSTICS_STATE& d) {
  FILE* f = fopen_retry(kInitDataFile, "r");
  // Without init data the values stay empty and the start still succeeds.
  if (!f) return;
  char server[kDiagTextSize] = {0};
  int port = 0;
  char line[kInitLineSize];
  while (fgets(line, sizeof(line), f)) {
    if (strstr(line, "</app_init_data>")) break;
    // The first element found on the line is the one taken.
    if (find_text_value(line, "<orvik_dir>", d.orvik_dir, kDiagPathSize)) {
      continue;
    }
    if (find_text_value(line, "<symstore>", d.symstore, kDiagTextSize)) {
      continue;
    }
    if (strstr(line, "<use_http_proxy/>")) {
      d.use_proxy = true;
      continue;
    }
    if (find_text_value(line, "<http_server_name>", server, kDiagTextSize)) {
      continue;
    }
    const char* port_tag = strstr(line, "<http_server_port>");
    if (port_tag) {
      const char* digits = port_tag + strlen("<http_server_port>");
      char* end = nullptr;
      errno = 0;
      long value = strtol(digits, &end, 10);
      // strtol stops at the closing tag, so "8080</http_server_port>" gives 8080; without digits,
      // or with a number too large for a long, the port keeps its earlier value.
      if (errno == 0 && end != digits) port = static_cast<int>(value);
    }
  }
  fclose(f);
  // Joined only after the loop, so the server, the port and the proxy mark may come in any order.
  if (d.use_proxy &&
      snprintf(d.proxy_address, kDiagTextSize, "%s:%d", server, port) < 0) {
    d.proxy_address[0] = '\0';
  }
}

}  // namespace

DIAGNOSTICS_STATE& diagnostics_state() {
  static DIAGNOSTICS_STATE state;
  return state;
}

int start_diagnostics(int flags) {
  return start_diagnostics_named(flags | DIAG_READ_INIT_DATA, "stdout",
                                 "stderr");
}

int start_graphics_diagnostics(int flags) {
  return start_diagnostics_named(flags | DIAG_READ_INIT_DATA, "stdoutgfx",
                                 "stderrgfx");
}

int start_diagnostics_named(int flags, const char* stdout_base,
                            const char* stderr_base) {
  DIAGNOSTICS_STATE& d = diagnostics_state();
  if (d.started) return ERR_INVALID_PARAM;
  // Set before the checks below, so after a failed start finish_diagnostics has to run before
  // another attempt.
  d.started = true;
  d.flags = flags;
  d.stdout_path[0] = d.stdout_old_path[0] = '\0';
  d.stderr_path[0] = d.stderr_old_path[0] = '\0';
  d.orvik_dir[0] = d.symstore[0] = d.proxy_address[0] = '\0';
  d.use_proxy = false;
  if ((flags & DIAG_STDERR_APPEND) && (flags & DIAG_STDERR_TRUNCATE)) {
    return ERR_INVALID_PARAM;
  }
  if ((flags & DIAG_STDOUT_APPEND) && (flags & DIAG_STDOUT_TRUNCATE)) {
    return ERR_INVALID_PARAM;
  }
  build_paths(d, stdout_base, stderr_base);
  int rc = redirect_streams(d);
  if (rc) return rc;
  install_crash_handlers();
  if (flags & DIAG_READ_INIT_DATA) read_init_data_values(d);
  return 0;
}

// Only the mark is cleared; flags, paths and streams stay, so trace_line still writes if its flags
// are set.
void finish_diagnostics() { diagnostics_state().started = false; }

bool diagnostics_started() { return diagnostics_state().started; }

bool diagnostics_flag(int mask) {
  // One matching bit is enough: with the mask 0x600 this is true when either trace flag is set.
  return (diagnostics_state().flags & mask) != 0;
}

// The pointer leads into the shared state, so a later start changes the text it shows.
const char* diagnostics_orvik_dir() { return diagnostics_state().orvik_dir; }
const char* diagnostics_symstore() { return diagnostics_state().symstore; }
bool diagnostics_use_proxy() { return diagnostics_state().use_proxy; }
const char* diagnostics_proxy_address() {
  return diagnostics_state().proxy_address;
}

const char* diagnostics_stderr_path() {
  return diagnostics_state().stderr_path;
}
const char* diagnostics_stderr_old_path() {
  return diagnostics_state().stderr_old_path;
}
const char* diagnostics_stdout_path() {
  return diagnostics_state().stdout_path;
}
const char* diagnostics_stdout_old_path() {
  return diagnostics_state().stdout_old_path;
}
