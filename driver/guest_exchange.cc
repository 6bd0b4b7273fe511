#include "driver/guest_exchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/pass.h"
#include "driver/shared_files.h"
#include "runtime/error_message.h"
#include "runtime/runtime_start.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"

namespace {

// Trickle and upload names live in 256-byte buffers.
constexpr size_t kMaxListedName = 255;

constexpr char kTooLarge[] = "it is larger than 262144 bytes";

bool name_fits(const std::string& name) {
  if (name.size() <= kMaxListedName) return true;
  log_shared_refusal(name, "its name is longer than 255 bytes");
  return false;
}

// The whole trickle file up to its first NUL byte. False when it cannot
// be read or is larger than kTrickleSizeLimit; `refusal` then holds the
// reason for a refused file, left to the caller to log in its order.
// False with `waits` set, before any of it is read, when the file could be
// sent but the client has not taken the last trickle yet: a pass a second
// then costs one look, not a read of up to 256 KiB.
bool read_trickle_text(const std::string& name, std::string& text,
                       std::string& refusal, bool& waits) {
  waits = false;
  int fd = open_shared_file(name, &refusal);
  if (fd < 0) return false;
  struct stat status;
  bool ok = fstat(fd, &status) == 0;
  if (ok && status.st_size > kTrickleSizeLimit) {
    refusal = kTooLarge;
    ok = false;
  }
  if (ok && trickle_up_waiting()) {
    waits = true;
    close(fd);
    return false;
  }
  text.clear();
  char buffer[8192];
  while (ok && text.size() <= static_cast<size_t>(kTrickleSizeLimit)) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (text.size() > static_cast<size_t>(kTrickleSizeLimit)) {
    // It grew after the size check.
    refusal = kTooLarge;
    ok = false;
  }
  if (ok) text.resize(strlen(text.c_str()));
  return ok;
}

// Present as a regular file: an upload request makes the client read it,
// so a link or a device in its place is not offered.
bool upload_file_ready(const std::string& name) {
  int fd = open_shared_file(name);  // silent while the file is missing
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Trickle files still in "shared" that a send may take (a refused name or
// a directory never goes).
std::vector<std::string> trickles_left(const VBOX_JOB& job) {
  std::vector<std::string> left;
  for (const std::string& name : job.trickle_trigger_files) {
    if (name.size() > kMaxListedName || !shared_file_exists(name)) continue;
    if (is_directory(shared_path(name).c_str())) continue;
    left.push_back(name);
  }
  return left;
}

// The client learns of a trickle or an upload request only by its notice.
bool notices_pending() {
  if (runtime_is_standalone()) return false;
  const TRICKLE_STATE& ts = trickle_state();
  return ts.trickle_up_pending || ts.upload_pending;
}

// Step of the waits before an end: a notice goes out once a second.
constexpr double kLastExchangeStep = 0.25;

}  // namespace

void send_trickle_files(const VBOX_JOB& job) {
  for (const std::string& name : job.trickle_trigger_files) {
    if (!name_fits(name) || !shared_file_exists(name)) continue;
    // A directory cannot be deleted like a sent file: refused, left alone.
    if (is_directory(shared_path(name).c_str())) {
      log_shared_refusal(name, "it is a directory");
      continue;
    }
    std::string text;
    std::string refusal;
    bool waits = false;
    const bool read = read_trickle_text(name, text, refusal, waits);
    const int e = read ? orvik_send_trickle_up(name.c_str(), text.c_str()) : 0;
    // One trickle at a time: while the client has not taken the last one,
    // this file and the later ones keep their order for a later call.
    if (waits || e == ERR_RETRY) return;
    write_log_line("Reporting a trickle. (%s)", name.c_str());
    if (!refusal.empty()) log_shared_refusal(name, refusal);
    if (!read) {
      write_log_line("ERROR: can't read trickle trigger file %s", name.c_str());
    } else if (e) {
      write_log_line("orvik_send_trickle_up() failed: %s (%d)",
                     error_message(e), e);
    }
    delete_shared_file(name);
  }
}

void send_intermediate_uploads(VBOX_JOB& job) {
  for (VBOX_UPLOAD_ITEM& item : job.intermediate_upload_files) {
    if (item.done || !name_fits(item.file)) continue;
    if (!upload_file_ready(item.file)) continue;
    if (!item.requested) {
      write_log_line("Reporting an intermediate file. (%s)", item.file.c_str());
      int e = orvik_upload_file(item.file.c_str());
      if (e) {
        write_log_line("orvik_upload_file() failed: %s", error_message(e));
        item.done = true;
      } else {
        item.requested = true;
      }
    } else if (upload_status_of(item.file.c_str()) == 0) {
      write_log_line("Intermediate file uploaded. (%s)", item.file.c_str());
      item.done = true;
    }
  }
}

void send_timed_trickle(double elapsed_time, double interval,
                        double& last_trickle_at) {
  if (!period_elapsed(elapsed_time, last_trickle_at, interval)) return;
  char text[256];
  snprintf(text, sizeof(text), "<cpu_time>%f</cpu_time>", elapsed_time);
  int e = orvik_send_trickle_up("cpu_time", text);
  if (e == ERR_RETRY) return;  // the last one waits; a later pass sends it
  last_trickle_at = elapsed_time;
  write_log_line("Status Report: Trickle-Up Event.");
  if (e) write_log_line("Sending Trickle-Up Event failed (%d).", e);
}

void last_exchange_with_guest(VBOX_JOB& job) {
  send_intermediate_uploads(job);
  const double deadline = monotonic_seconds() + kLastExchangeWait;
  send_trickle_files(job);
  while (!trickles_left(job).empty() && monotonic_seconds() < deadline) {
    sleep_seconds(kLastExchangeStep);
    send_trickle_files(job);
  }
  while (notices_pending() && monotonic_seconds() < deadline) {
    sleep_seconds(kLastExchangeStep);
  }
  for (const std::string& name : trickles_left(job)) {
    write_log_line(
        "ERROR: Trickle file %s was not sent before the end: the client did "
        "not take the trickle before it.",
        name.c_str());
  }
  for (const VBOX_UPLOAD_ITEM& item : job.intermediate_upload_files) {
    if (item.requested || item.file.size() > kMaxListedName ||
        !upload_file_ready(item.file)) {
      continue;
    }
    write_log_line(
        "ERROR: Intermediate file %s was not handed to the client before the "
        "end.",
        item.file.c_str());
  }
  if (notices_pending()) {
    write_log_line(
        "ERROR: The client did not take the notice of the last trickle or "
        "upload before the end.");
  }
}

void reset_guest_exchange() { reset_shared_refusals(); }
