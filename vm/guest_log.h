// The guest's lines of a VM log, split out of the controller so that tests
// and the fuzz targets can feed it text.
#ifndef KELDRUN_VM_GUEST_LOG_H_
#define KELDRUN_VM_GUEST_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

// The lines of `text` that hold "Guest Log:", each from that label on, whose
// "hours:minutes:seconds.fraction" stamp at the start of the line is later
// than `stamp`; `stamp` then holds the newest one taken. Lines without a
// stamp, and text after the last line feed (it may still be being written),
// are passed over.
std::vector<std::string> take_new_guest_lines(const std::string& text,
                                              int32_t stamp[4]);

#endif  // KELDRUN_VM_GUEST_LOG_H_
