// The pull-style XML reader every parser of the program is built on. It
// hands out one token at a time (a tag name or a piece of text); it checks
// no well-formedness and decodes no attributes. Every problem is a plain
// "no" that the caller turns into -112.
//
// Calling pattern: attach; open_root (false -> -112); loop on read_token
// (true -> -112); text tokens are unexpected; "/root" ends with 0; otherwise
// try each known element's read_* in turn (each does nothing unless `token`
// is its own name).
#ifndef KELDRUN_UTIL_XML_READER_H_
#define KELDRUN_UTIL_XML_READER_H_

#include <cstdint>
#include <string>

#include "util/text_stream.h"

constexpr int kXmlTokenSize = 4096;       // XML_READER::token
constexpr int kXmlWorkSize = 256;         // work buffers for values and tags
constexpr int kXmlTokenKeep = 246;        // read_token cuts longer tokens
constexpr int kXmlLongTextSize = 262144;  // read_long_text's buffer

struct XML_READER {
  char token[kXmlTokenSize] = {0};  // current tag name (with any '/') or text
  bool token_is_tag = false;        // false for text and CDATA content
  TEXT_STREAM* stream = nullptr;    // not owned
  // The end tag of a self-closing root, handed out by the next read_token.
  char pending_end[kXmlWorkSize + 1] = {0};
  char value_text[kXmlWorkSize] = {0};  // see the readers below
  bool value_is_tag = false;            // see the readers below
  bool utf16 = false;  // open_root found a UTF-16 byte-order mark

  // Uses `s` and clears token and token_is_tag.
  void attach(TEXT_STREAM* s);
  // Reads the next token into `token`. True means end of input or overflow
  // (the two are not told apart); false means a token was read. Attribute
  // text, when `attributes` is given, goes there undecoded.
  bool read_token(char* attributes = nullptr, int attributes_size = 0);
  bool token_is(const char* name) const;
  // The root start tag (after an optional XML declaration) is `name`.
  // A UTF-8 byte-order mark where the stream starts is passed over; a
  // UTF-16 one fails, with `utf16` set.
  // `token` is left unchanged. A self-closing root (<name/>) is an empty
  // element: the next read_token gives its end tag. When the root is not
  // `name`, `found` (if given) gets the tag read in its place, or "" when
  // the input holds no tag there.
  bool open_root(const char* name, std::string* found = nullptr);

  // Each reads the element `name` when `token` is its start tag: true when
  // it matched and the value and end tag were read. Nothing is stored on
  // failure, except that read_text may leave the text it read in `buffer`.
  // The numeric and flag readers keep the value text they read in
  // `value_text`, so that a caller can name a value that did not convert.
  // A tag met where the value should be (not the element's own end tag)
  // sets `value_is_tag`, with the tag in `value_text`, in every reader.
  bool read_int(const char* name, int32_t& out);
  bool read_uint64(const char* name, uint64_t& out);
  bool read_double(const char* name, double& out);
  bool read_flag(const char* name, bool& out);
  bool read_text(const char* name, char* buffer, int size);
  bool read_long_text(const char* name, std::string& out);

  // Skips the element whose start tag is `tag` (the caller passes `token`),
  // nested elements included. With `verbose`, logs the unrecognised tag
  // with `where` (the caller's name) to standard error first.
  void skip_element(const char* tag, bool verbose, const char* where);
};

#endif  // KELDRUN_UTIL_XML_READER_H_
