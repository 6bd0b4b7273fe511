// A reader over a literal document held in memory, for the reader's tests.
#ifndef KELDRUN_TESTS_UTIL_XML_DOC_H_
#define KELDRUN_TESTS_UTIL_XML_DOC_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "util/xml_reader.h"

// A reader over a literal document held in memory.
struct DOC {
  std::string text;
  FILE* file = nullptr;
  TEXT_STREAM stream;
  XML_READER xml;

  explicit DOC(std::string t) : text(std::move(t)) {
    file = fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r");
    stream.attach_file(file);
    xml.attach(&stream);
  }
  ~DOC() {
    if (file) fclose(file);
  }

  // Reads the first token, the start tag a value reader expects.
  DOC& at_first_token() {
    EXPECT_FALSE(xml.read_token());
    return *this;
  }

  // Everything after where reading stopped.
  std::string rest() {
    std::string out;
    for (int c; (c = fgetc(file)) != EOF;) out += static_cast<char>(c);
    return out;
  }

  // All tokens to the end, tags as <name>, text as 'text'.
  std::string all_tokens() {
    std::string out;
    for (int n = 0; n < 100 && !xml.read_token(); n++) {
      if (!out.empty()) out += " ";
      out += xml.token_is_tag ? "<" + std::string(xml.token) + ">"
                              : "'" + std::string(xml.token) + "'";
    }
    return out;
  }
};

#endif  // KELDRUN_TESTS_UTIL_XML_DOC_H_
