// Helpers shared by the readers and writers of the init data records: one
// element per line on output, small conversions on input.
#ifndef KELDRUN_INITDATA_RECORD_IO_H_
#define KELDRUN_INITDATA_RECORD_IO_H_

#include <cstddef>
#include <cstdint>

#include "util/error_numbers.h"
#include "util/text_stream.h"
#include "util/xml_reader.h"
#include "util/xml_text.h"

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

// A record's elements are listed once, by a function template
// `fields(record, f)` that calls one member of `f` per element, in the
// order the writer prints them. FIELD_READER takes the element at the
// reader's token into the field of that name; FIELD_WRITER prints every
// field. The members name how a field is read and written:
//   integer, real, flag, uint64  read_int .. read_uint64; put_int (a flag
//                                as 0 or 1), put_double, put_uint64
//   set_flag            read_flag; "<name/>" when set, nothing when clear
//   text                read_text; put_text
//   text_if_set         read_text; put_text, nothing when empty
//   encoded             read_text; put_encoded
//   entity_text_if_set  read_text and decode_entities; put_encoded,
//                       nothing when empty
struct FIELD_READER {
  explicit FIELD_READER(XML_READER& r) : reader(r) {}
  XML_READER& reader;
  bool taken = false;  // a field of the token's name took its value

  void integer(const char* name, int32_t& v) {
    if (!taken) taken = reader.read_int(name, v);
  }
  void real(const char* name, double& v) {
    if (!taken) taken = reader.read_double(name, v);
  }
  void flag(const char* name, bool& v) {
    if (!taken) taken = reader.read_flag(name, v);
  }
  void set_flag(const char* name, bool& v) { flag(name, v); }
  void uint64(const char* name, uint64_t& v) {
    if (!taken) taken = reader.read_uint64(name, v);
  }
  template <size_t N>
  void text(const char* name, char (&v)[N]) {
    if (!taken) taken = reader.read_text(name, v, static_cast<int>(N));
  }
  template <size_t N>
  void text_if_set(const char* name, char (&v)[N]) {
    text(name, v);
  }
  template <size_t N>
  void encoded(const char* name, char (&v)[N]) {
    text(name, v);
  }
  template <size_t N>
  void entity_text_if_set(const char* name, char (&v)[N]) {
    if (taken || !reader.read_text(name, v, static_cast<int>(N))) return;
    decode_entities(v);
    taken = true;
  }
};

struct FIELD_WRITER {
  FIELD_WRITER(TEXT_STREAM& o, const char* i) : out(o), indent(i) {}
  TEXT_STREAM& out;
  const char* indent;  // before each element

  void integer(const char* name, int32_t v) { put_int(out, indent, name, v); }
  void real(const char* name, double v) { put_double(out, indent, name, v); }
  void flag(const char* name, bool v) { put_int(out, indent, name, v); }
  void set_flag(const char* name, bool v) {
    if (v) out.print("%s<%s/>\n", indent, name);
  }
  void uint64(const char* name, uint64_t v) {
    put_uint64(out, indent, name, v);
  }
  void text(const char* name, const char* v) { put_text(out, indent, name, v); }
  void text_if_set(const char* name, const char* v) {
    if (v[0]) text(name, v);
  }
  void encoded(const char* name, const char* v) {
    put_encoded(out, indent, name, v);
  }
  void entity_text_if_set(const char* name, const char* v) {
    if (v[0]) encoded(name, v);
  }
};

// Logs to standard error, with the init data parser's time prefix, that the
// element's number is out of range and not taken.
void log_refused_number(const char* element, double value);

// ASCII letters to lower case, in place.
void lower_case(char* text);

#endif  // KELDRUN_INITDATA_RECORD_IO_H_
