// The character stream under the XML reader and the XML writers: a thin
// wrapper of one FILE that it does not own.
#ifndef KELDRUN_UTIL_TEXT_STREAM_H_
#define KELDRUN_UTIL_TEXT_STREAM_H_

#include <cstdio>

struct TEXT_STREAM {
  FILE* file = nullptr;  // not owned; null until attached
  int line = 1;          // line of the next byte get_char gives
  int last = -1;         // the last byte get_char gave, or -1

  void attach_file(FILE* f) {
    file = f;
    line = 1;
    last = -1;
  }
  // The next byte (0-255), or -1 at end of file. Readers treat 0 as the end.
  int get_char();
  void unget_char(int c);
  // fgets on the file: the buffer, or null at end of file.
  char* read_line(char* buffer, int length);
  int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

#endif  // KELDRUN_UTIL_TEXT_STREAM_H_
