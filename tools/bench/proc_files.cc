/*
 * Reads /proc files as text and picks single values out of them; the other readers build on
 * read_text, whose empty result for an unopened file leads to their missing-value returns.
 */
#include "tools/bench/proc_files.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

std::string read_text(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "re");
  if (!file) return text;
  char block[4096];
  for (size_t got; (got = fread(block, 1, sizeof(block), file)) > 0;)
    text.append(block, got);
  fclose(file);
  return text;
}

double proc_field(const std::string& path, const char* field) {
  // The added newline lets a field on the first line match like the others.
  const std::string text = "\n" + read_text(path);
  const size_t at = text.find("\n" + std::string(field) + ":");
  if (at == std::string::npos) return -1;
  // The 2 skips the newline and the colon; strtod passes blanks and stops at a unit.
  return strtod(text.c_str() + at + 2 + std::string(field).size(), nullptr);
}

char process_state(int pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The program name in parentheses may itself contain ')', so the last one counts.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() &&
                 stat[close + 1] == ' '
             ? stat[close + 2]
             : 0;
}

double own_cpu_seconds(int pid) {
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(task.c_str());
  if (!dir) return -1;
  double total = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string stat = read_text(task + "/" + entry->d_name + "/schedstat");
    // A thread that ended since readdir reads as "" and adds 0.
    total += strtod(stat.c_str(), nullptr) / 1e9;
  }
  closedir(dir);
  return total;
}
