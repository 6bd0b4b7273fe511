#include "job/vbox_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/slot_file.h"
#include "util/xml_reader.h"

namespace {

constexpr char kJobFile[] = "vbox_job.xml";
constexpr int kMaxJobPath = 1024;

constexpr int32_t kLastPort = 65535;

// The reason `read` cannot be forwarded within the port range, or null.
// Checked before expansion, so the sums below stay within 1..65535.
const char* port_range_problem(const VBOX_PORT_FORWARD& read) {
  if (read.host_port < 1 || read.host_port > kLastPort) {
    return "host port outside 1..65535";
  }
  if (read.guest_port < 1 || read.guest_port > kLastPort) {
    return "guest port outside 1..65535";
  }
  if (read.nports < 0 || read.nports > kLastPort) {
    return "nports outside 0..65535";
  }
  int32_t last_offset = read.nports == 0 ? 0 : read.nports - 1;
  if (read.host_port > kLastPort - last_offset) {
    return "host ports would pass 65535";
  }
  if (read.guest_port > kLastPort - last_offset) {
    return "guest ports would pass 65535";
  }
  return nullptr;
}

// Appends a parsed forward, expanding nports into consecutive records.
void add_port_forward(const VBOX_PORT_FORWARD& read,
                      std::vector<VBOX_PORT_FORWARD>& list) {
  if (const char* problem = port_range_problem(read)) {
    write_log_line(
        "VBOX_PORT_FORWARD::parse(): %s (host port %d, guest port %d, "
        "nports %d); forward left out",
        problem, read.host_port, read.guest_port, read.nports);
    return;
  }
  if (read.nports == 0) {
    list.push_back(read);
    return;
  }
  for (int32_t i = 0; i < read.nports; i++) {
    VBOX_PORT_FORWARD one;
    one.host_port = read.host_port + i;
    one.guest_port = read.guest_port + i;
    one.is_remote = read.is_remote;
    list.push_back(one);
  }
}

void set_reason(std::string* why, const std::string& text) {
  if (why) *why = text;
}

bool read_list_text(XML_READER& reader, const char* name,
                    std::vector<std::string>& list) {
  std::string value;
  if (!reader.read_long_text(name, value)) return false;
  list.push_back(value);
  return true;
}

}  // namespace

int VBOX_PORT_FORWARD::parse(XML_READER& reader) {
  while (!reader.read_token()) {
    if (reader.token_is("/port_forward")) {
      if (host_port == 0) {
        write_log_line("VBOX_PORT_FORWARD::parse(): unspecified host port");
        return ERR_XML_PARSE;
      }
      if (guest_port == 0) {
        write_log_line("VBOX_PORT_FORWARD::parse(): unspecified guest port");
        return ERR_XML_PARSE;
      }
      return 0;
    }
    if (reader.read_flag("is_remote", is_remote)) continue;
    if (reader.read_int("host_port", host_port)) continue;
    if (reader.read_int("guest_port", guest_port)) continue;
    if (reader.read_int("nports", nports)) continue;
    write_log_line("VBOX_PORT_FORWARD::parse(): unexpected text %s",
                   reader.token);
  }
  return ERR_XML_PARSE;
}

void VBOX_JOB::set_defaults() { *this = VBOX_JOB(); }

int VBOX_JOB::parse(std::string* why) {
  std::string path;
  resolve_slot_file(kJobFile, path);
  if (path.size() >= kMaxJobPath) path.resize(kMaxJobPath - 1);
  FILE* f = fopen_retry(path.c_str(), "r");
  int open_error = f ? 0 : errno;
  struct stat st;
  if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    // fopen takes a directory; only the reads would fail.
    fclose(f);
    f = nullptr;
    open_error = EISDIR;
  }
  if (!f) {
    write_log_line("VBOX_JOB::parse(): can't open job file %s", path.c_str());
    std::string shown = path;
    if (!path.empty() && path[0] != '/') {
      char absolute[4096];
      absolute_path_of(path.c_str(), absolute);
      shown = absolute;
    }
    if (!path_exists(path.c_str())) {
      set_reason(why, "Job file " + shown + " is missing");
    } else {
      set_reason(why, "Job file " + shown + " can't be read: " +
                          strerror(open_error ? open_error : EIO));
    }
    return ERR_FOPEN;
  }
  TEXT_STREAM stream;
  stream.attach_file(f);
  XML_READER reader;
  reader.attach(&stream);
  int result = parse(reader, why);
  fclose(f);
  return result;
}

int VBOX_JOB::parse(XML_READER& reader, std::string* why) {
  std::string found;
  if (!reader.open_root("vbox_job", &found)) {
    if (found.empty()) {
      set_reason(why, "Job file is not XML: it does not begin with an element");
    } else {
      set_reason(why, "Job file has the root element <" + found +
                          "> instead of <vbox_job>");
    }
    return ERR_XML_PARSE;
  }
  while (!reader.read_token()) {
    if (!reader.token_is_tag) {
      write_log_line("VBOX_JOB::parse(): unexpected text %s", reader.token);
      continue;
    }
    if (reader.token_is("/vbox_job")) return 0;
    if (reader.read_long_text("vm_disk_controller_type",
                              vm_disk_controller_type) ||
        reader.read_long_text("vm_disk_controller_model",
                              vm_disk_controller_model) ||
        reader.read_long_text("os_name", os_name) ||
        reader.read_double("memory_size_mb", memory_size_mb) ||
        reader.read_double("job_duration", job_duration) ||
        reader.read_double("minimum_checkpoint_interval",
                           minimum_checkpoint_interval) ||
        reader.read_double("minimum_heartbeat_interval",
                           minimum_heartbeat_interval) ||
        reader.read_long_text("fraction_done_filename",
                              fraction_done_filename) ||
        reader.read_long_text("heartbeat_filename", heartbeat_filename) ||
        reader.read_long_text("completion_trigger_file",
                              completion_trigger_file) ||
        reader.read_long_text("temporary_exit_trigger_file",
                              temporary_exit_trigger_file) ||
        reader.read_flag("enable_tolv_dataformat", enable_tolv_dataformat) ||
        reader.read_flag("enable_network", enable_network) ||
        reader.read_flag("network_bridged_mode", network_bridged_mode) ||
        reader.read_flag("enable_shared_directory", enable_shared_directory) ||
        reader.read_flag("enable_scratch_directory",
                         enable_scratch_directory) ||
        reader.read_flag("enable_floppyio", enable_floppyio) ||
        reader.read_flag("enable_cache_disk", enable_cache_disk) ||
        reader.read_flag("enable_isocontextualization",
                         enable_isocontextualization) ||
        reader.read_flag("enable_remotedesktop", enable_remotedesktop) ||
        reader.read_flag("enable_pemu", enable_pemu) ||
        reader.read_flag("enable_graphics_support", enable_graphics_support) ||
        reader.read_flag("enable_vm_savestate_usage",
                         enable_vm_savestate_usage) ||
        reader.read_flag("disable_automatic_checkpoints",
                         disable_automatic_checkpoints) ||
        reader.read_int("pf_guest_port", pf_guest_port) ||
        reader.read_int("pf_host_port", pf_host_port) ||
        read_list_text(reader, "copy_to_shared", copy_to_shared) ||
        read_list_text(reader, "trickle_trigger_file", trickle_trigger_files)) {
      continue;
    }
    std::string upload;
    if (reader.read_long_text("intermediate_upload_file", upload)) {
      VBOX_UPLOAD_ITEM item;
      item.file = upload;
      intermediate_upload_files.push_back(item);
      continue;
    }
    if (reader.token_is("port_forward")) {
      VBOX_PORT_FORWARD forward;
      // A forward without both ports cannot be set up; its reason is
      // logged and it is left out rather than handed to VM creation.
      if (forward.parse(reader) == 0) add_port_forward(forward, port_forwards);
      continue;
    }
    write_log_line("VBOX_JOB::parse(): unexpected text %s", reader.token);
  }
  // A last line break ends the last line; it starts no new one.
  int line = 0;
  if (reader.stream) line = reader.stream->line - (reader.stream->last == '\n');
  set_reason(why, "Job file ends before </vbox_job> (reading stopped at line " +
                      std::to_string(line) + ")");
  return ERR_XML_PARSE;
}
