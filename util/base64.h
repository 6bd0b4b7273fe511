// Base64 text (RFC 4648 alphabet, '=' padding, no line breaks).
#ifndef KELDRUN_UTIL_BASE64_H_
#define KELDRUN_UTIL_BASE64_H_

#include <cstddef>
#include <string>

// The encoding of `length` bytes at `data`; "" for no bytes.
std::string to_base64(const void* data, size_t length);

#endif  // KELDRUN_UTIL_BASE64_H_
