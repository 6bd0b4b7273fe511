// The state file for tests, through the program's own writer: a test never
// spells out its format.
#ifndef KELDRUN_TESTS_SUPPORT_STATE_FILE_H_
#define KELDRUN_TESTS_SUPPORT_STATE_FILE_H_

#include <string>
#include <utility>
#include <vector>

#include "job/vbox_checkpoint.h"

// A record with these times and ports.
VBOX_CHECKPOINT state_file_record(double elapsed, double cpu,
                                  int32_t webapi = 0,
                                  int32_t remote_desktop = 0);
// The state file the program writes for that record.
std::string state_file_with(double elapsed, double cpu, int32_t webapi = 0,
                            int32_t remote_desktop = 0);

// The state file the program writes for `record`, with the value text of
// each named element replaced: outside input no save gives ("nan",
// "1e308"). A name the text does not hold fails the test.
std::string state_file_with_values(
    const VBOX_CHECKPOINT& record,
    const std::vector<std::pair<std::string, std::string>>& values);

// The record the state file at `path` holds, read by the program's reader;
// `result` (when given) gets the reader's result.
VBOX_CHECKPOINT read_state(const std::string& path, int* result = nullptr);

#endif  // KELDRUN_TESTS_SUPPORT_STATE_FILE_H_
