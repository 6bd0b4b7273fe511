/*
 * Builds a project's directory name from its URL and resolves a slot link file to the name of the
 * file it points at inside such a directory.
 */
#include "initdata/slot_links.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "util/files.h"
#include "util/strings.h"
#include "util/text.h"
#include "util/xml_text.h"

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
