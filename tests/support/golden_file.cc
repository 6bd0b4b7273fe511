/*
 * Parses fixture text line by line into maps and substitutes text in strings, keeping no state
 * between calls.
 */
#include "tests/support/golden_file.h"

#include <sstream>

std::map<std::string, std::string> read_sections(const std::string& text) {
  std::map<std::string, std::string> sections;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      // The bare lookup creates the entry, so a header with no lines below it still gives an empty
      // section.
      sections[current];
    } else if (!current.empty()) {
      sections[current] += line + "\n";
    }
  }
  return sections;
}

std::map<std::string, std::string> read_settings(const std::string& text) {
  std::map<std::string, std::string> settings;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    if (line.empty()) continue;
    // Only the first blank splits: "a b c" gives "a" and "b c". A repeated key keeps its last
    // value.
    settings[line.substr(0, blank)] =
        blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return settings;
}

std::string replace_all(std::string text, const std::string& from,
                        const std::string& to) {
  if (from.empty()) return text;
  // Stepping past the inserted text lets "a" become "aa" without matching its own output for ever.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}
