#include "runtime/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/control.h"
#include "runtime/runtime_exit.h"
#include "runtime/trickle.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr char kRequestPrefix[] = "orvik_ufr_";
constexpr char kStatusPrefix[] = "orvik_ufs_";
constexpr size_t kStatusPrefixLength = sizeof(kStatusPrefix) - 1;

struct UPLOAD_STATUS {
  std::string name;    // logical file name
  int32_t status = 0;  // the client's status for it
};

// The latest status of each file name. Updated by the timer thread,
// searched by the driver; both under the control lock. One entry per name,
// so repeated notices do not grow it. Never destroyed, as the timer thread
// may update it during exit().
std::map<std::string, int32_t>& upload_list() {
  static std::map<std::string, int32_t>* list =
      new std::map<std::string, int32_t>;
  return *list;
}

// The status file opened for reading, or null. Only a regular file is
// read: opening a FIFO must not wait for a writer on the timer thread.
FILE* open_status_file(const char* entry) {
  return open_regular_file(entry, O_RDONLY | O_NOCTTY, "r");
}

// Drops a trailing line end so that the log line stays one line.
void chop_line_end(char* line) {
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
}

// 0 with the status of one status file, or -1 after logging why not.
int read_status_file(const char* entry, int32_t& status) {
  char prefix[256];
  FILE* file = open_status_file(entry);
  if (!file) {
    fprintf(stderr, "%s handle_file_upload_status: can't open %s\n",
            log_time_prefix(prefix, sizeof(prefix)), entry);
    return -1;
  }
  char line[256] = "";
  bool have_line = fgets(line, sizeof(line), file) != nullptr;
  fclose(file);
  chop_line_end(line);
  const char* tag = have_line ? strstr(line, "<status>") : nullptr;
  if (tag) {
    const char* digits = tag + strlen("<status>");
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(digits, &end, 0);
    if (end != digits && !errno && value >= INT32_MIN && value <= INT32_MAX) {
      status = static_cast<int32_t>(value);
      return 0;
    }
  }
  fprintf(stderr, "%s handle_upload_file_status: can't parse %s\n",
          log_time_prefix(prefix, sizeof(prefix)), have_line ? line : entry);
  return -1;
}

}  // namespace

int orvik_upload_file(const char* name) {
  if (!name) return ERR_NULL_POINTER;
  if (strlen(name) > kMaxUploadNameLength) return ERR_INVALID_PARAM;
  char path[256];
  snprintf(path, sizeof(path), "%s%s", kRequestPrefix, name);
  FILE* file = fopen_retry(path, "w");
  if (!file) return ERR_FOPEN;
  fclose(file);
  trickle_state().upload_pending = true;
  trickle_state().trickle_in_watched = true;
  return 0;
}

int upload_status_of(const char* name) {
  std::lock_guard<CONTROL_LOCK> lock(control_lock());
  auto entry = upload_list().find(name);
  return entry == upload_list().end() ? ERR_NOT_FOUND : entry->second;
}

void handle_upload_file_status() {
  char path[4096];
  absolute_path_of("", path);
  DIRECTORY_LISTING listing = nullptr;
  open_listing(path, listing);
  std::vector<UPLOAD_STATUS> found;
  std::string name;
  while (next_listing_entry(listing, name)) {
    char entry[256];
    copy_bounded(entry, name.c_str(), sizeof(entry));
    if (strncmp(entry, kStatusPrefix, kStatusPrefixLength)) continue;
    UPLOAD_STATUS item;
    if (read_status_file(entry, item.status)) continue;
    item.name = entry + kStatusPrefixLength;
    found.push_back(item);
  }
  close_listing(listing);
  // Files are read outside the lock; only the update holds it.
  std::lock_guard<CONTROL_LOCK> lock(control_lock());
  for (const UPLOAD_STATUS& item : found)
    upload_list()[item.name] = item.status;
}

void clear_upload_status_list() {
  std::lock_guard<CONTROL_LOCK> lock(control_lock());
  upload_list().clear();
}

size_t upload_status_list_size() {
  std::lock_guard<CONTROL_LOCK> lock(control_lock());
  return upload_list().size();
}
