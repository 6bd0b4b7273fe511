/*
 * Runs the init data parser and writer on memory instead of disk files. Input strings are copied
 * and opened as read streams, and output is collected through a growing memory stream.
 */
#include "tests/initdata/record_text.h"

#include <cstdlib>
#include <cstring>

#include "tests/support/slot_dir.h"

XML_SOURCE::XML_SOURCE(const std::string& t) : text(t) {
  // The stream reads the member's own storage, so text must not be changed or resized while the
  // object lives.
  file = fmemopen(&text[0], text.size(), "r");
  stream.attach_file(file);
  reader.attach(&stream);
}

XML_SOURCE::~XML_SOURCE() {
  if (file) fclose(file);
}

bool XML_SOURCE::enter(const char* name) {
  while (!reader.read_token()) {
    if (reader.token_is_tag && reader.token_is(name)) return true;
  }
  return false;
}

int parse_init_data_text(const std::string& xml, INIT_DATA& data,
                         std::string* log) {
  std::string copy = xml;
  FILE* f = fmemopen(&copy[0], copy.size(), "r");
  if (!f) return 1;  // no parser result is positive
  STDERR_CAPTURE capture;
  int result = parse_init_data_file(f, data);
  std::string err = capture.stop();
  if (log) *log = err;
  fclose(f);
  return result;
}

std::string stream_text(const std::function<void(TEXT_STREAM&)>& write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (!f) return "";
  TEXT_STREAM out;
  out.attach_file(f);
  write(out);
  // The buffer pointer and size are guaranteed current only after a flush or close, so the string
  // is built after this call.
  fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string init_data_text(const INIT_DATA& data) {
  return stream_text(
      [&](TEXT_STREAM& out) { write_init_data_file(out.file, data); });
}

std::string fixture_text(const std::string& name) {
  return read_file(std::string(KELDRUN_FIXTURES_DIR) + "/" + name);
}
