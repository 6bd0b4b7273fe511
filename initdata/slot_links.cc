#include "initdata/slot_links.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "util/error_numbers.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/text.h"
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

void project_dir_of_url(const char* url, char* out, int size) {
  if (size <= 0) return;
  std::string dir(strlen(url) + 1, '\0');
  url_to_dir_name(url, &dir[0]);
  snprintf(out, size, "%s/%s", "projects", dir.c_str());
}

void project_file_of_link(const char* project_dir, const char* link_file,
                          char* out, int size) {
  if (size <= 0) return;
  // Emptied first, so that each early return below leaves an empty result.
  out[0] = '\0';
  // A symbolic link is no link file: its target's first line is not ours.
  if (is_link(link_file)) return;
  FILE* f = fopen_retry(link_file, "r");
  if (!f) return;
  char line[1024];
  bool got_line = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  char target[1024];
  if (!got_line || !strstr(line, "<soft_link>") ||
      !find_text_value(line, "<soft_link>", target, sizeof(target))) {
    return;
  }
  // With "projects/a", the target "../../projects/a/in.dat" yields "in.dat". The closing slash
  // keeps "projects/ab" from matching.
  std::string prefix = std::string("../../") + project_dir + "/";
  if (strncmp(target, prefix.c_str(), prefix.size()) != 0) return;
  copy_bounded(out, target + prefix.size(), static_cast<size_t>(size));
}
