// Helpers shared by the readers and writers of the init data records: one
// element per line on output, small conversions on input.
#ifndef KELDRUN_INITDATA_RECORD_IO_H_
#define KELDRUN_INITDATA_RECORD_IO_H_

#include <cstdint>

#include "util/error_numbers.h"
#include "util/text_stream.h"
#include "util/xml_reader.h"

// Each writes "<indent><name>value</name>\n": integers and booleans with
// "%d", doubles with "%f", unsigned 64-bit values in decimal.
void put_int(TEXT_STREAM& out, const char* indent, const char* name,
             int32_t value);
void put_double(TEXT_STREAM& out, const char* indent, const char* name,
                double value);
void put_uint64(TEXT_STREAM& out, const char* indent, const char* name,
                uint64_t value);
// The text verbatim.
void put_text(TEXT_STREAM& out, const char* indent, const char* name,
              const char* value);
// The text through encode_entities, so that any byte reads back unchanged.
void put_encoded(TEXT_STREAM& out, const char* indent, const char* name,
                 const char* value);
// The numbers separated by single spaces.
void put_int_list(TEXT_STREAM& out, const char* indent, const char* name,
                  const int32_t* values, int count);

// Reads up to `max` whitespace-separated decimal numbers of `text` into
// `out` and returns how many. Stops at the first that does not convert or
// lies outside the 32-bit range.
int parse_int_list(const char* text, int32_t* out, int max);

// Reads the children of the element just opened, up to `end_tag` ("/name").
// `read_child()` takes the tag at reader.token and says so; a tag it does
// not take is skipped, noted as `where`'s. 0, or ERR_XML_PARSE when the text
// ends first.
template <typename READ_CHILD>
int parse_children(XML_READER& reader, const char* end_tag, const char* where,
                   READ_CHILD read_child) {
  while (!reader.read_token()) {
    if (!reader.token_is_tag) continue;
    if (reader.token_is(end_tag)) return 0;
    if (!read_child()) reader.skip_element(reader.token, false, where);
  }
  return ERR_XML_PARSE;
}

// Logs to standard error, with the init data parser's time prefix, that the
// element's number is out of range and not taken.
void log_refused_number(const char* element, double value);

// ASCII letters to lower case, in place.
void lower_case(char* text);

#endif  // KELDRUN_INITDATA_RECORD_IO_H_
