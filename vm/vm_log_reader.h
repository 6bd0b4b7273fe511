// Reads a growing log file by offset: each call gives the whole lines
// written since the last one, so nothing between two reads is missed. A
// file that is replaced (another inode) or shorter than the offset is a new
// log and is read from its start again.
#ifndef KELDRUN_VM_VM_LOG_READER_H_
#define KELDRUN_VM_VM_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Where the last read of one log stopped.
struct LOG_CURSOR {
  uint64_t offset = 0;  // bytes of the file already handed out
  uint64_t device = 0;  // st_dev of the file read; 0 before the first read
  uint64_t inode = 0;   // st_ino of the file read
};

// What one read found.
struct LOG_READ {
  std::string text;           // whole lines, or everything when `limit` is full
  uint64_t skipped = 0;       // older new bytes left out to stay within `limit`
  bool started_over = false;  // the file is a new one, read from its start
};

// Reads at most `limit` new bytes of `path` into `read`. When more than
// `limit` bytes are new, the newest of them are read, from a line start.
// A line still being written stays for the next call unless it alone fills
// `limit`. 0, or -161 when the file is missing (the cursor is then kept).
int read_new_log_lines(const std::string& path, size_t limit,
                       LOG_CURSOR& cursor, LOG_READ& read);

#endif  // KELDRUN_VM_VM_LOG_READER_H_
