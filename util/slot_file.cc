#include "util/slot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/error_numbers.h"
#include "util/strings.h"
#include "util/xml_text.h"

int resolve_slot_file(const char* logical_name, std::string& out) {
  if (!logical_name) return ERR_NULL_POINTER;
  out = logical_name;
  // A symbolic link is already usable as the path; its target may even hold
  // <soft_link> text of its own, which must not be followed.
  struct stat info;
  if (lstat(logical_name, &info) == 0 && S_ISLNK(info.st_mode)) return 0;
  FILE* f = open_regular_for_reading(logical_name);
  if (!f) return 0;
  char line[512];
  bool got = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  if (got && strstr(line, "<soft_link>")) {
    find_text_value(line, "<soft_link>", out);
  }
  return 0;
}

int resolve_slot_file(const char* logical_name, char* out, int size) {
  if (!logical_name || !out) return ERR_NULL_POINTER;
  std::string path;
  int retval = resolve_slot_file(logical_name, path);
  if (retval) return retval;
  if (size > 0) copy_bounded(out, path.c_str(), static_cast<size_t>(size));
  return 0;
}

FILE* open_regular_for_reading(const char* path, int* error) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  int problem = fd < 0 ? errno : 0;
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) != 0) problem = errno;
  if (fd >= 0 && !problem && !S_ISREG(info.st_mode)) {
    problem = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  // Reads of a regular file never wait; the flag only kept open() from
  // waiting for a FIFO's writer.
  if (fd >= 0 && !problem && fcntl(fd, F_SETFL, 0) != 0) problem = errno;
  FILE* f = nullptr;
  if (fd >= 0 && !problem) {
    f = fdopen(fd, "r");
    if (!f) problem = errno;
  }
  if (!f && fd >= 0) close(fd);
  if (error) *error = problem;
  return f;
}
