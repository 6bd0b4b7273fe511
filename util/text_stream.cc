/*
 * Forwards to C stdio; with no file attached, each call returns early without touching it.
 */
#include "util/text_stream.h"

#include <cstdarg>

int TEXT_STREAM::get_char() {
  if (!file) return -1;
  int c = fgetc(file);
  if (c == '\n') line++;
  if (c >= 0) last = c;
  return c;
}

void TEXT_STREAM::unget_char(int c) {
  if (!file) return;
  // Takes back the count get_char made for a newline; last is not restored.
  if (ungetc(c, file) == '\n') line--;
}

char* TEXT_STREAM::read_line(char* buffer, int length) {
  if (!file) return nullptr;
  return fgets(buffer, length, file);
}

int TEXT_STREAM::print(const char* format, ...) {
  if (!file) return -1;
  va_list args;
  va_start(args, format);
  int n = vfprintf(file, format, args);
  va_end(args);
  return n;
}
