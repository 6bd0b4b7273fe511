// The golden fixtures of tests/fixtures/golden/: sections "[name]" of
// lines, and the small text helpers their readers share.
#ifndef KELDRUN_TESTS_SUPPORT_GOLDEN_FILE_H_
#define KELDRUN_TESTS_SUPPORT_GOLDEN_FILE_H_

#include <map>
#include <string>

// Sections "[name]" of a fixture, each its lines joined with "\n"; "#"
// lines before the first section are comments.
std::map<std::string, std::string> read_sections(const std::string& text);
// Lines "key value" (the value may be empty) as a map.
std::map<std::string, std::string> read_settings(const std::string& text);
// `text` with every `from` replaced by `to` (unchanged for an empty `from`).
std::string replace_all(std::string text, const std::string& from,
                        const std::string& to);

#endif  // KELDRUN_TESTS_SUPPORT_GOLDEN_FILE_H_
