// MD5 digests (RFC 1321) as 32 lowercase hexadecimal characters.
#ifndef KELDRUN_UTIL_MD5_H_
#define KELDRUN_UTIL_MD5_H_

#include <cstddef>
#include <string>

// Writes the digest text of `length` bytes at `data`, NUL-terminated, into
// `out` (at least 33 bytes). Returns 0.
int md5_of_bytes(const void* data, size_t length, char* out);

// The digest text of the bytes of `text`.
std::string md5_of_string(const std::string& text);

// Writes the digest text of the file at `path` into `out` (at least 33
// bytes) and its length into `bytes`. Returns 0, or -108 when the file
// cannot be opened (`bytes` is then 0; both "md5_file: can't open <path>"
// and the perror line go to standard error). A read error ends the digest
// like the end of the file.
int md5_file(const char* path, char* out, double& bytes);

#endif  // KELDRUN_UTIL_MD5_H_
