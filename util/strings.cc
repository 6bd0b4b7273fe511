/*
 * Both trims classify bytes with is_ascii_space, so the process locale cannot change their result;
 * the bounded calls measure the whole source first, so it must be terminated even when it gets
 * cut.
 */
#include "util/strings.h"

#include <cctype>
#include <cstring>

bool is_ascii_space(int c) {
  // isspace of the POSIX locale, without depending on the process locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

void trim_spaces(char* buffer) {
  if (!buffer) return;
  const unsigned char* p = reinterpret_cast<unsigned char*>(buffer);
  size_t skip = 0;
  while (p[skip] && is_ascii_space(p[skip])) skip++;
  // The ranges overlap, so this needs memmove; the + 1 carries the terminator along. For "  ab",
  // skip is 2 and three bytes move.
  if (skip) memmove(buffer, buffer + skip, strlen(buffer + skip) + 1);
  size_t len = strlen(buffer);
  while (len > 0 && is_ascii_space(static_cast<unsigned char>(buffer[len - 1])))
    buffer[--len] = '\0';
}

void trim_spaces(std::string& text) {
  size_t begin = 0;
  while (begin < text.size() &&
         is_ascii_space(static_cast<unsigned char>(text[begin])))
    begin++;
  size_t end = text.size();
  while (end > begin &&
         is_ascii_space(static_cast<unsigned char>(text[end - 1])))
    end--;
  text = text.substr(begin, end - begin);
}

size_t copy_bounded(char* dst, const char* src, size_t size) {
  size_t len = strlen(src);
  if (size == 0) return len;
  size_t n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return len;
}

size_t append_bounded(char* dst, const char* src, size_t size) {
  size_t len = strlen(dst);
  size_t src_len = strlen(src);
  // A full or zero-size dst is left untouched; without this test, size - len - 1 would wrap around
  // to a huge room.
  if (size == 0 || len >= size) return len + src_len;
  size_t room = size - len - 1;
  size_t n = src_len < room ? src_len : room;
  memcpy(dst + len, src, n);
  dst[len + n] = '\0';
  return len + src_len;
}
