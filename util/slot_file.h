// Logical slot file names: a symbolic link, or a small file whose first line
// holds <soft_link>physical path</soft_link>.
#ifndef KELDRUN_UTIL_SLOT_FILE_H_
#define KELDRUN_UTIL_SLOT_FILE_H_

#include <cstdio>
#include <string>

// The physical path of `logical_name`: the name itself for a symbolic link
// or an unreadable file, else the <soft_link> text of its first line (at
// most 511 characters). 0, or -116 for a null name.
int resolve_slot_file(const char* logical_name, std::string& out);
int resolve_slot_file(const char* logical_name, char* out, int size);

// Opens `path` for reading, close-on-exec, only when it is a regular file
// (following links): a FIFO or a device is never opened in a way that could
// block. Null when it cannot be opened, with `error` (when given) set to the
// errno value, EISDIR for a directory or EINVAL for any other kind.
FILE* open_regular_for_reading(const char* path, int* error = nullptr);

#endif  // KELDRUN_UTIL_SLOT_FILE_H_
