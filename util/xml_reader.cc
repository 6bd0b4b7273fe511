#include "util/xml_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/clock.h"
#include "util/strings.h"
#include "util/text.h"
#include "util/xml_text.h"

namespace {

// How one scan of the stream ended.
enum class SCAN { AT_END, TOO_LONG, TAG, COMMENT, CDATA, TEXT };

// Nesting deeper than this is not a file of ours; skip_element then reads
// to the end instead of recursing further, so the stack stays bounded.
constexpr int kSkipDepthLimit = 256;

// The next byte, or -1 at the end of input; a NUL byte ends it too.
int next_byte(TEXT_STREAM* s) {
  if (!s) return -1;
  int c = s->get_char();
  return c <= 0 ? -1 : c;
}

// Appends `c` to `buf` of `size` bytes holding `*len` bytes; false when it
// does not fit. Keeps the buffer terminated.
bool append_byte(char* buf, int size, int* len, int c) {
  if (*len + 1 >= size) return false;
  buf[(*len)++] = static_cast<char>(c);
  buf[*len] = '\0';
  return true;
}

// Skips to the end of a comment in a small sliding window.
SCAN skip_comment(TEXT_STREAM* s) {
  char window[256];
  int len = 0;
  for (;;) {
    int c = next_byte(s);
    if (c < 0) return SCAN::AT_END;
    window[len++] = static_cast<char>(c);
    window[len] = '\0';
    if (strstr(window, "-->")) return SCAN::COMMENT;
    if (len > 32) {
      memmove(window, window + 16, len - 16 + 1);
      len -= 16;
    }
  }
}

// Reads CDATA content over the "![CDATA[" marker at the start of `dst`.
SCAN read_cdata(TEXT_STREAM* s, char* dst, int size) {
  const int room = size - 8 - 1;  // room left after the marker, less one
  int len = 0;
  dst[0] = '\0';
  for (;;) {
    int c = next_byte(s);
    if (c < 0) return SCAN::AT_END;
    if (len >= room) continue;  // too long: its "]]>" never shows
    dst[len++] = static_cast<char>(c);
    dst[len] = '\0';
    // Earlier '>' bytes were checked already, so only the tail can match.
    if (c == '>' && len >= 3 && memcmp(dst + len - 3, "]]>", 3) == 0) {
      dst[len - 3] = '\0';
      return SCAN::CDATA;
    }
  }
}

// Reads a tag after its '<': the name up to the first whitespace (plus every
// '/') into `dst`, the rest into `attrs` when given.
SCAN read_tag(TEXT_STREAM* s, char* dst, int size, char* attrs,
              int attrs_size) {
  int len = 0;
  int attrs_len = 0;
  bool seen_space = false;
  dst[0] = '\0';
  if (attrs) attrs[0] = '\0';
  for (int i = 0;; i++) {
    int c = next_byte(s);
    if (c < 0) return SCAN::AT_END;
    if (c == '>') return SCAN::TAG;
    if (is_ascii_space(c)) {
      if (seen_space && attrs) append_byte(attrs, attrs_size, &attrs_len, c);
      seen_space = true;
    } else if (c == '/' || !seen_space) {
      if (!append_byte(dst, size, &len, c)) return SCAN::TOO_LONG;
    } else if (attrs) {
      append_byte(attrs, attrs_size, &attrs_len, c);
    }
    if (i == 2 && strncmp(dst, "!--", 3) == 0) return skip_comment(s);
    if (i == 7 && strncmp(dst, "![CDATA[", 8) == 0) {
      return read_cdata(s, dst, size);
    }
    if (i > 7) i = 7;  // only the first eight bytes matter; no overflow
  }
}

// Reads text from its first byte `c` up to the next '<', which is pushed
// back.
SCAN read_text_run(TEXT_STREAM* s, int c, char* dst, int size) {
  int len = 0;
  dst[0] = '\0';
  for (;; c = next_byte(s)) {
    if (c < 0) return SCAN::AT_END;
    if (c == '<') {
      s->unget_char(c);
      return SCAN::TEXT;
    }
    if (!append_byte(dst, size, &len, c)) return SCAN::TOO_LONG;
  }
}

// Reads one token (a tag, text or CDATA content) into `dst`, passing over
// whitespace and comments. Gives AT_END, TOO_LONG, TAG, CDATA or TEXT.
SCAN read_one(TEXT_STREAM* s, char* dst, int size, char* attrs = nullptr,
              int attrs_size = 0) {
  if (attrs && attrs_size <= 0) attrs = nullptr;
  if (attrs) attrs[0] = '\0';
  if (size < 1) return SCAN::TOO_LONG;
  dst[0] = '\0';
  for (;;) {
    int c;
    do {
      c = next_byte(s);
    } while (c >= 0 && is_ascii_space(c));
    if (c < 0) return SCAN::AT_END;
    SCAN r = c == '<' ? read_tag(s, dst, size, attrs, attrs_size)
                      : read_text_run(s, c, dst, size);
    if (r == SCAN::COMMENT) continue;
    if (r == SCAN::TAG || r == SCAN::CDATA || r == SCAN::TEXT) {
      trim_spaces(dst);
    }
    return r;
  }
}

// `tag` is "/" followed by `name`.
bool is_end_tag(const char* tag, const char* name) {
  return tag[0] == '/' && strcmp(tag + 1, name) == 0;
}

// `tag` is `name` followed by "/": an empty element.
bool is_empty_element(const char* tag, const char* name) {
  size_t n = strlen(name);
  return strncmp(tag, name, n) == 0 && tag[n] == '/' && tag[n + 1] == '\0';
}

// Reads the next token and tells whether it is the end tag of `name`.
bool read_end_tag(TEXT_STREAM* s, const char* name) {
  char work[kXmlWorkSize];
  return read_one(s, work, sizeof(work)) == SCAN::TAG && is_end_tag(work, name);
}

enum class VALUE { FAILED, EMPTY, TEXT, TAG };

// Reads the token after a numeric element's start tag into `work`: its text,
// EMPTY for the element's own end tag, TAG for any other tag.
VALUE read_number_text(TEXT_STREAM* s, const char* name, char* work) {
  SCAN r = read_one(s, work, kXmlWorkSize);
  if (r == SCAN::AT_END || r == SCAN::TOO_LONG) return VALUE::FAILED;
  if (r == SCAN::TAG) return is_end_tag(work, name) ? VALUE::EMPTY : VALUE::TAG;
  return VALUE::TEXT;
}

// The conversion stopped at `end` and took the whole of `text`.
bool converted_all(const char* text, const char* end) {
  return end != text && *end == '\0';
}

// read_text with the token and stream of a reader. A tag met in place of
// the text goes to `tag_seen` (kXmlWorkSize bytes), with `is_tag` set.
bool read_text_value(TEXT_STREAM* s, const char* token, const char* name,
                     char* buffer, int size, char* tag_seen, bool& is_tag) {
  if (size < 1) return false;
  if (is_empty_element(token, name)) {
    buffer[0] = '\0';
    return true;
  }
  if (strcmp(token, name) != 0) return false;
  SCAN r = read_one(s, buffer, size);
  if (r == SCAN::AT_END || r == SCAN::TOO_LONG) return false;
  if (r == SCAN::TAG) {
    if (!is_end_tag(buffer, name)) {
      snprintf(tag_seen, kXmlWorkSize, "%s", buffer);
      is_tag = true;
      return false;
    }
    buffer[0] = '\0';
    return true;
  }
  if (!read_end_tag(s, name)) return false;
  if (r == SCAN::TEXT) decode_entities(buffer);
  return true;
}

// Passes over a byte-order mark where the stream starts, as editors on
// some systems write one. False when the start is not XML as this reader
// takes it; `utf16` then says whether it was a UTF-16 mark.
bool skip_byte_order_mark(TEXT_STREAM* s, bool& utf16) {
  utf16 = false;
  if (!s || s->last != -1) return true;
  const int c = s->get_char();
  if (c == 0xEF) {
    // A lone 0xEF is text before the root, which fails anyway.
    return s->get_char() == 0xBB && s->get_char() == 0xBF;
  }
  if (c == 0xFE || c == 0xFF) {
    utf16 = s->get_char() == (c == 0xFE ? 0xFF : 0xFE);
    return false;
  }
  if (c >= 0) s->unget_char(c);
  return true;
}

void drain(TEXT_STREAM* s) {
  while (next_byte(s) >= 0) {
  }
}

// Skips the body of the element `tag`. True when the input ended.
bool skip_body(TEXT_STREAM* s, const char* tag, int depth) {
  if (strchr(tag, '/')) return false;
  char work[kXmlWorkSize];
  for (;;) {
    int c = next_byte(s);
    if (c < 0) return true;
    if (c != '<') continue;
    SCAN r = read_tag(s, work, sizeof(work), nullptr, 0);
    if (r == SCAN::AT_END) return true;
    if (r != SCAN::TAG) continue;  // comment, CDATA, or a tag too long
    if (is_end_tag(work, tag)) return false;
    if (strchr(work, '/')) continue;
    if (depth >= kSkipDepthLimit) {
      drain(s);
      return true;
    }
    if (skip_body(s, work, depth + 1)) return true;
  }
}

}  // namespace

void XML_READER::attach(TEXT_STREAM* s) {
  stream = s;
  token[0] = '\0';
  token_is_tag = false;
  pending_end[0] = '\0';
  utf16 = false;
  value_is_tag = false;
}

bool XML_READER::read_token(char* attributes, int attributes_size) {
  if (pending_end[0]) {
    snprintf(token, sizeof(token), "%s", pending_end);
    pending_end[0] = '\0';
    token_is_tag = true;
    if (attributes && attributes_size > 0) attributes[0] = '\0';
    return false;
  }
  SCAN r = read_one(stream, token, sizeof(token), attributes, attributes_size);
  if (r == SCAN::AT_END || r == SCAN::TOO_LONG) return true;
  token_is_tag = r == SCAN::TAG;
  if (strlen(token) > static_cast<size_t>(kXmlTokenKeep)) {
    token[kXmlTokenKeep] = '\0';
  }
  return false;
}

bool XML_READER::token_is(const char* name) const {
  return strcmp(token, name) == 0;
}

bool XML_READER::open_root(const char* name, std::string* found) {
  char work[kXmlWorkSize];
  if (found) found->clear();
  pending_end[0] = '\0';
  if (!skip_byte_order_mark(stream, utf16)) return false;
  if (read_one(stream, work, sizeof(work)) != SCAN::TAG) return false;
  if (strstr(work, "?xml") &&
      read_one(stream, work, sizeof(work)) != SCAN::TAG) {
    return false;
  }
  if (strcmp(work, name) == 0) return true;
  if (is_empty_element(work, name)) {
    snprintf(pending_end, sizeof(pending_end), "/%s", name);
    return true;
  }
  if (found) *found = work;
  return false;
}

namespace {

// Reads the number of element `name` with `convert` (a strtol-like call
// that also rejects values outside T); an empty element reads as 0. The
// value is stored only once the conversion and the end tag are good.
template <typename T, typename CONVERT>
bool read_number(TEXT_STREAM* stream, const char* name, T& out, CONVERT convert,
                 char* work, bool& is_tag) {
  work[0] = '\0';
  is_tag = false;
  VALUE v = read_number_text(stream, name, work);
  is_tag = v == VALUE::TAG;
  if (v == VALUE::FAILED || v == VALUE::TAG) return false;
  if (v == VALUE::EMPTY) {
    out = 0;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  T value = 0;
  bool fits = convert(work, &end, value);
  if (errno || !fits || !converted_all(work, end)) return false;
  if (!read_end_tag(stream, name)) return false;
  out = value;
  return true;
}

}  // namespace

bool XML_READER::read_int(const char* name, int32_t& out) {
  if (!token_is(name)) return false;
  return read_number(
      stream, name, out,
      [](const char* text, char** end, int32_t& value) {
        long v = strtol(text, end, 0);
        // long is 64 bits on the 64-bit build; keep its
        // results those of the 32-bit target, where strtol
        // itself reports the range error.
        if (v < INT32_MIN || v > INT32_MAX) return false;
        value = static_cast<int32_t>(v);
        return true;
      },
      value_text, value_is_tag);
}

bool XML_READER::read_uint64(const char* name, uint64_t& out) {
  if (!token_is(name)) return false;
  return read_number(
      stream, name, out,
      [](const char* text, char** end, uint64_t& value) {
        value = strtoull(text, end, 0);
        return true;
      },
      value_text, value_is_tag);
}

bool XML_READER::read_double(const char* name, double& out) {
  if (!token_is(name)) return false;
  return read_number(
      stream, name, out,
      [](const char* text, char** end, double& value) {
        value = strtod(text, end);
        return true;
      },
      value_text, value_is_tag);
}

bool XML_READER::read_flag(const char* name, bool& out) {
  if (is_empty_element(token, name)) {
    out = true;
    return true;
  }
  if (!token_is(name)) return false;
  char* work = value_text;
  SCAN r = read_one(stream, work, kXmlWorkSize);
  value_is_tag = r == SCAN::TAG;
  if (r != SCAN::TEXT && r != SCAN::CDATA) return false;
  char* end = nullptr;
  long value = strtol(work, &end, 0);
  if (!converted_all(work, end)) return false;
  if (!read_end_tag(stream, name)) return false;
  out = value != 0;
  return true;
}

bool XML_READER::read_text(const char* name, char* buffer, int size) {
  value_is_tag = false;
  return read_text_value(stream, token, name, buffer, size, value_text,
                         value_is_tag);
}

bool XML_READER::read_long_text(const char* name, std::string& out) {
  if (!token_is(name) && !is_empty_element(token, name)) return false;
  char* buffer = static_cast<char*>(malloc(kXmlLongTextSize));
  if (!buffer) return false;
  value_is_tag = false;
  bool ok = read_text_value(stream, token, name, buffer, kXmlLongTextSize,
                            value_text, value_is_tag);
  if (ok) out = buffer;
  free(buffer);
  return ok;
}

void XML_READER::skip_element(const char* tag, bool verbose,
                              const char* where) {
  if (verbose) {
    fprintf(stderr, "%s: Unrecognized XML tag '<%s>' in %s; skipping\n",
            format_date_time(now_seconds()), tag, where ? where : "");
  }
  skip_body(stream, tag, 0);
}
