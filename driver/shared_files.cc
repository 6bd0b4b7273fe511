// Safe access to the guest's files in "shared", and the two small readers
// of trigger and progress files.
#include "driver/shared_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/strings.h"
#include "util/text.h"

namespace {

// The set is built on first use and kept until reset_shared_refusals empties it. A name refused
// for two different reasons has two entries, so each reason gets its own warning.
std::set<std::string>& refusals_logged() {
  static std::set<std::string> logged;  // "name\nreason"
  return logged;
}

// Null when `name` stays inside "shared", else why it does not.
const char* name_refusal(const std::string& name) {
  // Without a slash the name is a single path component, and then just "." and ".." can reach the
  // directory itself or its parent. A name such as "..a" is accepted.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    return "its name leads out of the shared directory";
  }
  return nullptr;
}

// lstat of an acceptable name: 0, or -1 with errno (EINVAL for a refused
// name, logged).
int lstat_shared(const std::string& name, struct stat& status) {
  // An empty name stands for a file that is not configured. It counts as missing and is not
  // logged; otherwise the path "shared/" would find the directory itself and the trigger steps
  // would see a file.
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (const char* refusal = name_refusal(name)) {
    log_shared_refusal(name, refusal);
    errno = EINVAL;
    return -1;
  }
  return lstat(shared_path(name).c_str(), &status);
}

// atoi's rules (leading blanks, a sign, digits; 0 for none), kept within
// 32 bits.
int32_t leading_integer(const char* text) {
  // strtoll saturates on overflow, so the two comparisons also catch numbers beyond 64 bits:
  // "99999999999" gives 2147483647, "12abc" gives 12.
  long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// True with the decimal number a line begins with (after blanks).
bool leading_decimal(const char* line, double& value) {
  while (is_ascii_space(static_cast<unsigned char>(*line))) line++;
  char c = *line;
  // This test turns away words that strtod would accept, such as "inf" and "nan"; "-inf" gets
  // through it and is stopped by is_finite below.
  bool starts = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
  if (!starts) return false;
  char* end = nullptr;
  double v = strtod(line, &end);
  if (end == line || !is_finite(v)) return false;
  value = v;
  return true;
}

}  // namespace

// Only joins the two parts. The name is checked by name_refusal, which lstat_shared and
// delete_shared_file call before they use the path.
std::string shared_path(const std::string& name) {
  return std::string(kSharedDir) + "/" + name;
}

void log_shared_refusal(const std::string& name, const std::string& reason) {
  if (refusals_logged().insert(name + "\n" + reason).second) {
    write_log_line("WARNING: Ignoring the shared file '%s': %s.", name.c_str(),
                   reason.c_str());
  }
}

int open_shared_file(const std::string& name, std::string* refusal) {
  auto refuse = [&name, refusal](const char* reason) {
    if (refusal) {
      *refusal = reason;
    } else {
      log_shared_refusal(name, reason);
    }
  };
  struct stat status;
  if (lstat_shared(name, status) != 0) return -1;
  if (S_ISLNK(status.st_mode)) {
    refuse("it is a symbolic link");
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    refuse("it is not a regular file");
    return -1;
  }
  // The guest may swap the file between the look and the open: open
  // without following a link or waiting for a writer, then look again.
  int fd = open(shared_path(name).c_str(),
                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW fails with ELOOP when a link took the file's place after the first look. Other
    // failures, such as a file that has just vanished, stay silent.
    if (errno == ELOOP) refuse("it is a symbolic link");
    return -1;
  }
  // fstat describes what was really opened, which a later swap of the name can't change. A pipe
  // put there in between opens at once because of O_NONBLOCK and is turned away here.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    refuse("it is not a regular file");
    close(fd);
    return -1;
  }
  return fd;
}

bool shared_file_exists(const std::string& name) {
  struct stat status;
  return lstat_shared(name, status) == 0;
}

int stat_shared_file(const std::string& name, struct stat& status) {
  if (lstat_shared(name, status) != 0) return -1;
  if (S_ISLNK(status.st_mode)) {
    log_shared_refusal(name, "it is a symbolic link");
    // Set after the logging, which may itself change errno; heartbeat_step prints this value.
    errno = ELOOP;
    return -1;
  }
  return 0;
}

int delete_shared_file(const std::string& name) {
  if (const char* refusal = name_refusal(name)) {
    log_shared_refusal(name, refusal);
    return ERR_INVALID_PARAM;
  }
  return remove_file_retry(shared_path(name).c_str());
}

void read_trigger_file(const std::string& name, int32_t& number, bool& notice,
                       std::string& message) {
  number = 0;
  message.clear();
  int fd = open_shared_file(name);
  if (fd < 0) return;
  FILE* file = fdopen(fd, "r");
  if (!file) {
    // A successful fdopen hands the descriptor to the stream and fclose closes both; after a
    // failure it still has to be closed here.
    close(fd);
    return;
  }
  char line[1024];
  int room = kTriggerReadLimit;
  for (int index = 0; room > 0; index++) {
    // fgets stores at most size - 1 characters, so room + 1 lets the last call take exactly what
    // is left. An endless line is read as 16 pieces of 1023 bytes and one of 16, which makes
    // 16384.
    int size =
        room + 1 < static_cast<int>(sizeof(line)) ? room + 1 : sizeof(line);
    if (!fgets(line, size, file)) break;
    room -= static_cast<int>(strlen(line));
    if (index == 0) {
      number = leading_integer(line);
    } else if (index == 1) {
      if (leading_integer(line) != 0) notice = true;
    } else {
      message += line;
    }
  }
  fclose(file);
}

bool read_fraction_done_file(const std::string& name, double& value) {
  int fd = open_shared_file(name);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    return false;
  }
  // Seeking 32 bytes back from the end fails in a shorter file, which is then read from its start.
  if (fseeko(file, -32, SEEK_END) != 0) rewind(file);
  value = 0;
  char line[256];
  // Each numeric line replaces the value and other lines leave it alone, so "0.40", "0.45", "done"
  // gives 0.45. A first line cut by the seek is likewise replaced by a later number.
  while (fgets(line, sizeof(line), file) != nullptr) {
    leading_decimal(line, value);
  }
  fclose(file);
  if (value < 0) value = 0;
  if (value > 1) value = 1;
  return true;
}

void reset_shared_refusals() { refusals_logged().clear(); }
