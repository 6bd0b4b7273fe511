#include "runtime/graphics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "runtime/channels.h"
#include "runtime/control.h"
#include "runtime/runtime_state.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/text_stream.h"
#include "util/xml_reader.h"

namespace {

constexpr int kAddressSize = 256;

// One address waiting for display_out. Text and flag change under the
// control lock (the driver may replace the text while the timer thread
// copies it); the flag is also read without it to skip the lock.
struct PENDING_ADDRESS {
  char text[kAddressSize] = {0};     // driver writes, timer reads
  std::atomic<bool> pending{false};  // driver sets, timer clears
};

PENDING_ADDRESS& web_graphics_url() {
  static PENDING_ADDRESS* address = new PENDING_ADDRESS;
  return *address;
}

PENDING_ADDRESS& remote_desktop_addr() {
  static PENDING_ADDRESS* address = new PENDING_ADDRESS;
  return *address;
}

void publish(PENDING_ADDRESS& address, const char* text) {
  if (runtime_state().standalone) return;
  std::lock_guard<CONTROL_LOCK> lock(control_lock());
  copy_bounded(address.text, text ? text : "", sizeof(address.text));
  address.pending = true;
}

// Posts `address` in `format` when it is pending and the slot is empty.
void post_if_room(PENDING_ADDRESS& address, const char* format,
                  MessageSlot& slot) {
  if (!address.pending || __atomic_load_n(&slot.full, __ATOMIC_ACQUIRE)) {
    return;
  }
  char message[kMessageSize];
  {
    // Text and flag change together, so a text published meanwhile is
    // neither lost nor sent twice.
    std::lock_guard<CONTROL_LOCK> lock(control_lock());
    if (!address.pending) return;
    snprintf(message, sizeof(message), format, address.text);
    address.pending = false;
  }
  post_message(slot, message);
}

const char kStatusFormat[] =
    "<graphics_status>\n"
    "    <updated_time>%f</updated_time>\n"
    "    <cpu_time>%f</cpu_time>\n"
    "    <elapsed_time>%f</elapsed_time>\n"
    "    <fraction_done>%f</fraction_done>\n"
    "    <orvik_status>\n"
    "        <no_heartbeat>%d</no_heartbeat>\n"
    "        <suspended>%d</suspended>\n"
    "        <quit_request>%d</quit_request>\n"
    "        <abort_request>%d</abort_request>\n"
    "        <network_suspended>%d</network_suspended>\n"
    "    </orvik_status>\n"
    "</graphics_status>\n";

// Reads an int element into an atomic status field.
bool read_flag_field(XML_READER& reader, const char* name,
                     std::atomic<int32_t>& field) {
  int32_t value = 0;
  if (!reader.read_int(name, value)) return false;
  field = value;
  return true;
}

// The inner loop of <orvik_status>; false when the input ends first.
bool read_status_fields(XML_READER& reader, RuntimeStatus& status) {
  for (;;) {
    if (reader.read_token()) return false;
    if (reader.token_is("/orvik_status")) return true;
    if (read_flag_field(reader, "no_heartbeat", status.no_heartbeat)) continue;
    if (read_flag_field(reader, "suspended", status.suspended)) continue;
    if (read_flag_field(reader, "quit_request", status.quit_request)) continue;
    if (read_flag_field(reader, "abort_request", status.abort_request)) {
      continue;
    }
    read_flag_field(reader, "network_suspended", status.network_suspended);
  }
}

int read_graphics_status(TEXT_STREAM& stream, double& updated_time,
                         double& cpu_time, double& elapsed_time,
                         double& fraction_done, RuntimeStatus& status) {
  XML_READER reader;
  reader.attach(&stream);
  if (!reader.open_root("graphics_status")) return ERR_XML_PARSE;
  for (;;) {
    if (reader.read_token()) return ERR_XML_PARSE;
    if (reader.token_is("/graphics_status")) return 0;
    if (reader.read_double("updated_time", updated_time)) continue;
    if (reader.read_double("cpu_time", cpu_time)) continue;
    if (reader.read_double("elapsed_time", elapsed_time)) continue;
    if (reader.read_double("fraction_done", fraction_done)) continue;
    if (reader.token_is("orvik_status") &&
        !read_status_fields(reader, status)) {
      return ERR_XML_PARSE;
    }
  }
}

}  // namespace

void publish_web_graphics_url(const char* url) {
  publish(web_graphics_url(), url);
}

void publish_remote_desktop_addr(const char* address) {
  publish(remote_desktop_addr(), address);
}

void post_display_addresses() {
  ChannelBlock* block = channel_block();
  if (!block) return;
  post_if_room(web_graphics_url(), "<web_graphics_url>%s</web_graphics_url>",
               block->display_out);
  post_if_room(remote_desktop_addr(),
               "<remote_desktop_addr>%s</remote_desktop_addr>",
               block->display_out);
}

void reset_display_addresses() {
  web_graphics_url().pending = false;
  remote_desktop_addr().pending = false;
}

int save_graphics_status(double cpu_time, double elapsed_time,
                         double fraction_done) {
  // Rewritten in place and cut to length, not truncated first: a file
  // truncated to nothing and written again is flushed to disk on close by
  // ext4, which would be a disk write every second.
  FILE* file = fopen_retry("graphics_status.xml", "r+");  // null if missing
  if (!file) file = fopen_retry("graphics_status.xml", "w");
  if (!file) return ERR_FOPEN;
  struct stat before;
  off_t old_size = fstat(fileno(file), &before) == 0 ? before.st_size : 0;
  TEXT_STREAM stream;
  stream.attach_file(file);
  stream.print(
      kStatusFormat, now_seconds(), cpu_time, elapsed_time, fraction_done,
      runtime_status.no_heartbeat.load(), runtime_status.suspended.load(),
      runtime_status.quit_request.load(), runtime_status.abort_request.load(),
      runtime_status.network_suspended.load());
  // Until the cut, a shorter text is followed by old bytes after its closing
  // tag, where the reader stops.
  long written = fflush(file) == 0 ? ftell(file) : -1;
  bool cut = written < 0 || written >= old_size ||
             ftruncate(fileno(file), written) == 0;
  fclose(file);
  return cut ? 0 : ERR_FWRITE;
}

int load_graphics_status(double& updated_time, double& cpu_time,
                         double& elapsed_time, double& fraction_done,
                         RuntimeStatus& status) {
  FILE* file = fopen_retry("graphics_status.xml", "r");
  if (!file) return ERR_FOPEN;
  updated_time = cpu_time = elapsed_time = fraction_done = 0;
  status = RuntimeStatus();
  TEXT_STREAM stream;
  stream.attach_file(file);
  int rc = read_graphics_status(stream, updated_time, cpu_time, elapsed_time,
                                fraction_done, status);
  fclose(file);
  return rc;
}

void slot_shared_name(const char* name, char* buffer, int size) {
  snprintf(buffer, size, "orvik_%s_%d", name,
           static_cast<int>(runtime_state().init_data.slot));
}

void* attach_slot_shared_file(const char* name, size_t* size) {
  char path[256];
  slot_shared_name(name, path, sizeof(path));
  void* address = nullptr;
  size_t length = 0;
  if (map_shared_file(path, &address, &length)) return nullptr;
  if (size) *size = length;
  return address;
}

void* create_slot_shared_file(const char* name, int size) {
  char path[256];
  slot_shared_name(name, path, sizeof(path));
  void* address = nullptr;
  if (make_shared_file(path, size, &address)) return nullptr;
  chmod(path, 0660);
  return address;
}
