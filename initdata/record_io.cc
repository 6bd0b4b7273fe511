/*
 * Formats elements for the record writers and converts small values for the readers. The put
 * functions print straight to the stream and end the line themselves, so callers choose only
 * indent, name and order.
 */
#include "initdata/record_io.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "util/clock.h"
#include "util/text.h"
#include "util/xml_text.h"

namespace {

// Room for the longest field (1024 bytes) with every byte as "&#NNN;".
constexpr int kEncodedSize = 8192;

}  // namespace

void put_int(TEXT_STREAM& out, const char* indent, const char* name,
             int32_t value) {
  out.print("%s<%s>%d</%s>\n", indent, name, value, name);
}

void put_double(TEXT_STREAM& out, const char* indent, const char* name,
                double value) {
  out.print("%s<%s>%f</%s>\n", indent, name, value, name);
}

void put_uint64(TEXT_STREAM& out, const char* indent, const char* name,
                uint64_t value) {
  out.print("%s<%s>%" PRIu64 "</%s>\n", indent, name, value, name);
}

void put_text(TEXT_STREAM& out, const char* indent, const char* name,
              const char* value) {
  out.print("%s<%s>%s</%s>\n", indent, name, value, name);
}

void put_encoded(TEXT_STREAM& out, const char* indent, const char* name,
                 const char* value) {
  // A full 1024-byte field has 1023 characters, at most 6138 bytes once encoded, which fits with
  // the terminator.
  char encoded[kEncodedSize];
  encode_entities(value, encoded, sizeof(encoded));
  put_text(out, indent, name, encoded);
}

void put_int_list(TEXT_STREAM& out, const char* indent, const char* name,
                  const int32_t* values, int count) {
  out.print("%s<%s>", indent, name);
  for (int i = 0; i < count; i++) {
    // The space goes before each number but the first, so 1, 2, 3 gives "1 2 3" and a count of 0
    // gives an empty element.
    out.print(i ? " %d" : "%d", values[i]);
  }
  out.print("</%s>\n", name);
}

int parse_int_list(const char* text, int32_t* out, int max) {
  int n = 0;
  const char* p = text;
  while (n < max) {
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so an older error would otherwise
    // end the list early.
    errno = 0;
    long value = strtol(p, &end, 10);
    // No digits found, end == p, is also how the end of the text stops the loop. The range test
    // matters where long has 64 bits: 3000000000 converts without an error but does not fit.
    if (end == p || errno || value < INT32_MIN || value > INT32_MAX) break;
    out[n++] = static_cast<int32_t>(value);
    p = end;
  }
  return n;
}

void lower_case(char* text) {
  for (char* p = text; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
}

void log_refused_number(const char* element, double value) {
  fprintf(stderr, "%s: init_data.xml: %s %g is out of range; not taken\n",
          format_date_time(now_seconds()), element, value);
}
