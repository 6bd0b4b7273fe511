#include "util/slot_file.h"

#include <sys/stat.h>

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
  FILE* f = fopen(logical_name, "re");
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
