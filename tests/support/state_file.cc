/*
 * Builds state file text from a record, patches element values in it, and reads a file back into a
 * record; only the patching relies on the "<name>" tags.
 */
#include "tests/support/state_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

VBOX_CHECKPOINT state_file_record(double elapsed, double cpu, int32_t webapi,
                                  int32_t remote_desktop) {
  VBOX_CHECKPOINT record;
  record.elapsed_time = elapsed;
  record.cpu_time = cpu;
  record.webapi_port = webapi;
  record.remote_desktop_port = remote_desktop;
  return record;
}

std::string state_file_with(double elapsed, double cpu, int32_t webapi,
                            int32_t remote_desktop) {
  return state_file_text(
      state_file_record(elapsed, cpu, webapi, remote_desktop));
}

std::string state_file_with_values(
    const VBOX_CHECKPOINT& record,
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text = state_file_text(record);
  for (const auto& value : values) {
    const std::string start = "<" + value.first + ">";
    const size_t from = text.find(start);
    const size_t to = text.find("</" + value.first + ">");
    if (from == std::string::npos || to == std::string::npos) {
      // Marks the test failed without ending it, so the remaining values are still applied.
      ADD_FAILURE() << "no element " << value.first << " in " << text;
      continue;
    }
    // Only the text between the tags goes: in "<a>12</a>" from is 0 and to is 5, so 5 - 0 - 3 = 2
    // characters are replaced.
    text.replace(from + start.size(), to - from - start.size(), value.second);
  }
  return text;
}

VBOX_CHECKPOINT read_state(const std::string& path, int* result) {
  VBOX_CHECKPOINT record;
  const int r = read_state_file(path.c_str(), record);
  // The record is returned whatever the reader's result, so a caller that must notice a failed
  // read has to pass `result`.
  if (result) *result = r;
  return record;
}
