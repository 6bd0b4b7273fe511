#include "job/vbox_checkpoint.h"

#include <cstdio>
#include <string>

#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/numbers.h"
#include "util/xml_reader.h"

namespace {

constexpr char kCheckpointFile[] = "vbox_checkpoint.xml";
constexpr char kWebApiFile[] = "vbox_webapi.xml";
constexpr char kRemoteDesktopFile[] = "vbox_remote_desktop.xml";

std::string port_file_text(const char* root, int32_t port) {
  char text[256];
  snprintf(text, sizeof(text), "<%s>\n  <host_port>%d</host_port>\n</%s>\n",
           root, port, root);
  return text;
}

// A time the file cannot hold: logged, and the whole file is refused.
bool time_is_refused(const char* element, double value) {
  if (is_countable(value)) return false;
  write_log_line(
      "VBOX_CHECKPOINT::parse(): %s %g is no valid time; the state file "
      "counts as damaged",
      element, value);
  return true;
}

// A port outside 1..65535 is none, as 0 is.
void refuse_bad_port(const char* element, int32_t& port) {
  if (port >= 0 && port <= 65535) return;
  write_log_line("VBOX_CHECKPOINT::parse(): %s %d is no port; none is used",
                 element, port);
  port = 0;
}

}  // namespace

int VBOX_CHECKPOINT::parse() {
  FILE* f = fopen_retry(kCheckpointFile, "r");
  if (!f) return ERR_FOPEN;
  const VBOX_CHECKPOINT before = *this;
  TEXT_STREAM stream;
  stream.attach_file(f);
  XML_READER reader;
  reader.attach(&stream);
  int result = ERR_XML_PARSE;
  if (reader.open_root("vbox_checkpoint")) {
    while (!reader.read_token()) {
      if (!reader.token_is_tag) {
        write_log_line("VBOX_CHECKPOINT::parse(): unexpected text %s",
                       reader.token);
        continue;
      }
      if (reader.token_is("/vbox_checkpoint")) {
        result = 0;
        break;
      }
      if (reader.read_double("elapsed_time", elapsed_time) ||
          reader.read_double("cpu_time", cpu_time) ||
          reader.read_int("webapi_port", webapi_port) ||
          reader.read_int("remote_desktop_port", remote_desktop_port) ||
          reader.read_int("vm_crash_restarts", vm_crash_restarts)) {
        continue;
      }
      write_log_line("VBOX_CHECKPOINT::parse(): unexpected text %s",
                     reader.token);
    }
  }
  fclose(f);
  // A NaN, negative or huge clock would end the job falsely or stop its
  // clock; such a file is treated like one that cannot be read.
  bool refused = time_is_refused("elapsed_time", elapsed_time);
  refused = time_is_refused("cpu_time", cpu_time) || refused;
  if (refused) {
    *this = before;
    return ERR_XML_PARSE;
  }
  refuse_bad_port("webapi_port", webapi_port);
  refuse_bad_port("remote_desktop_port", remote_desktop_port);
  if (vm_crash_restarts < 0 || vm_crash_restarts > kMaxCrashRestarts) {
    int32_t bounded = vm_crash_restarts < 0 ? 0 : kMaxCrashRestarts;
    write_log_line(
        "VBOX_CHECKPOINT::parse(): vm_crash_restarts %d is out of "
        "range; %d is used",
        vm_crash_restarts, bounded);
    vm_crash_restarts = bounded;
  }
  return result;
}

int VBOX_CHECKPOINT::save(double elapsed, double cpu) {
  elapsed_time = elapsed;
  cpu_time = cpu;
  char text[1024];
  char restarts[64] = "";
  if (vm_crash_restarts != 0) {
    snprintf(restarts, sizeof(restarts),
             "    <vm_crash_restarts>%d</vm_crash_restarts>\n",
             vm_crash_restarts);
  }
  snprintf(text, sizeof(text),
           "<vbox_checkpoint>\n    <elapsed_time>%f</elapsed_time>\n    "
           "<cpu_time>%f</cpu_time>\n    <webapi_port>%d</webapi_port>\n    "
           "<remote_desktop_port>%d</remote_desktop_port>\n%s"
           "</vbox_checkpoint>\n",
           elapsed_time, cpu_time, webapi_port, remote_desktop_port, restarts);
  const int r = replace_file(kCheckpointFile, text);
  // The port files only inform outside readers: their failure is no
  // failure of the save.
  if (!path_exists(kWebApiFile)) {
    replace_file(kWebApiFile, port_file_text("webapi", webapi_port));
  }
  if (!path_exists(kRemoteDesktopFile)) {
    replace_file(kRemoteDesktopFile,
                 port_file_text("remote_desktop", remote_desktop_port));
  }
  return r;
}
