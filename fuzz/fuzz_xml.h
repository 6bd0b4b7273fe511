// The fuzzer's bytes as a slot file read through the XML reader, the way
// the program opens the files it parses.
#ifndef KELDRUN_FUZZ_FUZZ_XML_H_
#define KELDRUN_FUZZ_FUZZ_XML_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "util/xml_reader.h"

// Calls `body(reader)` with a reader attached to the bytes; nothing when
// they cannot be opened as a stream.
template <typename BODY>
void with_xml_reader(const uint8_t* data, size_t size, BODY body) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return;
  TEXT_STREAM stream;
  stream.attach_file(f);
  XML_READER reader;
  reader.attach(&stream);
  body(reader);
  fclose(f);
}

#endif  // KELDRUN_FUZZ_FUZZ_XML_H_
