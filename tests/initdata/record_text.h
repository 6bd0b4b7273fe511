// Test helpers that feed the init data parsers literal text and catch what
// the writers print.
#ifndef KELDRUN_TESTS_INITDATA_RECORD_TEXT_H_
#define KELDRUN_TESTS_INITDATA_RECORD_TEXT_H_

#include <cstdio>
#include <functional>
#include <string>

#include "initdata/init_data.h"
#include "util/text_stream.h"
#include "util/xml_reader.h"

// A reader over a copy of `text` held in memory.
class XML_SOURCE {
 public:
  explicit XML_SOURCE(const std::string& text);
  ~XML_SOURCE();
  XML_SOURCE(const XML_SOURCE&) = delete;
  XML_SOURCE& operator=(const XML_SOURCE&) = delete;

  // Reads tokens through the start tag `name`, where a record's parse
  // begins. False when the tag never comes.
  bool enter(const char* name);

  std::string text;
  FILE* file = nullptr;
  TEXT_STREAM stream;
  XML_READER reader;
};

// Runs parse_init_data_file on `xml`; what it wrote to standard error goes
// to `log` when given.
int parse_init_data_text(const std::string& xml, INIT_DATA& data,
                         std::string* log = nullptr);

// What `write` prints to a stream.
std::string stream_text(const std::function<void(TEXT_STREAM&)>& write);

// write_init_data_file's output for `data`.
std::string init_data_text(const INIT_DATA& data);

// The contents of a fixture file of tests/fixtures.
std::string fixture_text(const std::string& name);

#endif  // KELDRUN_TESTS_INITDATA_RECORD_TEXT_H_
