// Bounded copies and whitespace trimming shared by every part.
#ifndef KELDRUN_UTIL_STRINGS_H_
#define KELDRUN_UTIL_STRINGS_H_

#include <cstddef>
#include <string>

// Whitespace here is a byte below 128 for which isspace holds in the POSIX
// locale; a byte of 128 or more is never whitespace.
bool is_ascii_space(int c);

// Strips leading and trailing whitespace in place.
void trim_spaces(char* buffer);
void trim_spaces(std::string& text);

// Copies at most size - 1 bytes of `src` and always terminates (size 0
// copies nothing). Returns strlen(src), so a result >= size means cut.
size_t copy_bounded(char* dst, const char* src, size_t size);

// Appends at most size - len - 1 bytes of `src` to `dst` (len = strlen(dst),
// which must be below size) and terminates. Returns len + strlen(src).
size_t append_bounded(char* dst, const char* src, size_t size);

#endif  // KELDRUN_UTIL_STRINGS_H_
