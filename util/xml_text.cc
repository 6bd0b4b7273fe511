/*
 * Converts text to and from XML's escaped form and picks single values out of it by plain string
 * search, with no parser or element tree. The value lookup copies the bytes between two tags into
 * the caller's buffer, then trims and decodes them there; the flag and attribute lookups do no
 * decoding. The capture routine instead reads a stream line by line into a growing heap string,
 * which passes to the caller only on success. No state is kept between calls.
 */
#include "util/xml_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/error_numbers.h"
#include "util/strings.h"

namespace {

struct NAMED_ENTITY {
  const char* text;  // the reference, "&lt;"
  char value;        // the byte it stands for
};

const NAMED_ENTITY kNamedEntities[] = {
    {"&lt;", '<'},    {"&gt;", '>'},  {"&quot;", '"'},
    {"&apos;", '\''}, {"&amp;", '&'},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A growing heap string; `data` is handed to the caller or freed.
struct HEAP_TEXT {
  char* data = nullptr;
  // Excludes the terminating NUL, while `cap` counts it, hence the + 1 in the growth test.
  size_t len = 0;
  size_t cap = 0;

  // False when memory runs out; `data` stays valid then.
  bool append(const char* piece) {
    size_t n = strlen(piece);
    if (len + n + 1 > cap) {
      // Doubling keeps repeated appends cheap. With len 3 and cap 256, a 255-byte piece needs 259
      // bytes, so cap becomes 512.
      size_t want = cap ? cap * 2 : 256;
      if (want < len + n + 1) want = len + n + 1;
      char* bigger = static_cast<char*>(realloc(data, want));
      if (!bigger) return false;
      data = bigger;
      cap = want;
    }
    memcpy(data + len, piece, n + 1);
    len += n;
    return true;
  }
};

}  // namespace

// A single pass that never rereads its output, so "&amp;lt;" becomes "&lt;" and not "<".
void decode_entities(char* buffer) {
  if (!buffer) return;
  // Every reference is longer than the byte it becomes, so writing behind
  // the read position is safe.
  const char* in = buffer;
  char* out = buffer;
  while (*in) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    bool named = false;
    for (const NAMED_ENTITY& e : kNamedEntities) {
      size_t n = strlen(e.text);
      if (strncmp(in, e.text, n) == 0) {
        *out++ = e.value;
        in += n;
        named = true;
        break;
      }
    }
    if (named) continue;
    // The digit test matters because strtol would also take blanks and signs. "&#x41;" fails it
    // and is copied unchanged.
    if (in[1] == '#' && is_digit(in[2])) {
      char* end = nullptr;
      // Only the low byte is kept: "&#65;" gives 'A', and so does "&#321;", as 321 is 256 + 65.
      long value = strtol(in + 2, &end, 10);
      *out++ = static_cast<char>(value & 0xff);
      const char* semi = strchr(end, ';');
      in = semi ? semi + 1 : end;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

void encode_entities(const char* src, char* dst, int size) {
  if (!dst || size <= 0) return;
  int w = 0;
  // Unsigned bytes make 0xE9 come out as "&#233;"; a negative char would print as a huge number. A
  // null `src` gives an empty string.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
       p && *p; p++) {
    unsigned c = *p;
    char piece[8];
    if (c == '<') {
      strcpy(piece, "&lt;");
    } else if (c == '&') {
      strcpy(piece, "&amp;");
    } else if (c >= 128 || c == '\t' || c == '\n' || c == '\r') {
      snprintf(piece, sizeof(piece), "&#%u;", c);
    } else if (c < 32) {
      continue;
    } else {
      piece[0] = static_cast<char>(c);
      piece[1] = '\0';
    }
    // The stop rule below keeps 8 bytes spare; a destination smaller than
    // that needs this check as well.
    int n = static_cast<int>(strlen(piece));
    if (w + n >= size) break;
    memcpy(dst + w, piece, n);
    w += n;
    // With size 20 the loop goes on only while w is at most 12, so the longest piece, six
    // characters, still fits with its NUL.
    if (w > size - 8) break;
  }
  dst[w] = '\0';
}

bool find_text_value(const char* text, const char* start_tag, char* out,
                     int size) {
  if (!text || !start_tag || !out || size <= 0) return false;
  const char* p = strstr(text, start_tag);
  if (!p) return false;
  // Searching from the start of the match lets `start_tag` carry its own '>' or stop before the
  // attributes.
  p = strchr(p, '>');
  if (!p) return false;
  p++;
  const char* end = strchr(p, '<');
  if (!end) return false;
  size_t n = static_cast<size_t>(end - p);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(out, p, n);
  out[n] = '\0';
  // Trimming comes before decoding, so a blank written as "&#32;" survives.
  trim_spaces(out);
  decode_entities(out);
  return true;
}

bool find_text_value(const char* text, const char* start_tag,
                     std::string& out) {
  char buffer[1024];
  if (!find_text_value(text, start_tag, buffer, sizeof(buffer))) return false;
  // Assigned only on success; otherwise the caller's string keeps its old value.
  out = buffer;
  return true;
}

bool find_flag_value(const char* text, const char* name, bool& out) {
  if (!text || !name || !strstr(text, name)) return false;
  char pattern[256];
  snprintf(pattern, sizeof(pattern), "<%s/>", name);
  bool empty = strstr(text, pattern) != nullptr;
  snprintf(pattern, sizeof(pattern), "<%s />", name);
  if (empty || strstr(text, pattern)) {
    out = true;
    return true;
  }
  snprintf(pattern, sizeof(pattern), "<%s>", name);
  const char* p = strstr(text, pattern);
  if (!p) return false;
  // strtol sets errno on overflow but does not clear it on success, so a stale error would reject
  // a good number.
  errno = 0;
  // Base 0 also accepts hexadecimal: "0x10" reads as 16 and gives true.
  long value = strtol(p + strlen(pattern), nullptr, 0);
  if (errno) return false;
  out = value != 0;
  return true;
}

void find_attribute(const char* attributes, const char* name, char* out,
                    int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (!attributes || !name) return;
  const char* p = strstr(attributes, name);
  if (!p) return;
  const char* open = strchr(p, '"');
  if (!open) return;
  const char* close = strchr(open + 1, '"');
  if (!close) return;
  size_t n = static_cast<size_t>(close - open - 1);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(out, open + 1, n);
  out[n] = '\0';
}

// The start tag is written from `name`, not read, so `file` must already stand past it.
int capture_element(FILE* file, const char* name, char** out) {
  *out = nullptr;
  char end_tag[256];
  snprintf(end_tag, sizeof(end_tag), "</%s>", name);
  HEAP_TEXT text;
  if (!text.append("<") || !text.append(name) || !text.append(">\n")) {
    free(text.data);
    return ERR_MALLOC;
  }
  char piece[256];
  while (fgets(piece, sizeof(piece), file)) {
    bool last = strstr(piece, end_tag) != nullptr;
    // From the closing line only the end tag itself is kept.
    bool ok =
        last ? text.append(end_tag) && text.append("\n") : text.append(piece);
    if (!ok) {
      free(text.data);
      return ERR_MALLOC;
    }
    if (last) {
      *out = text.data;
      return 0;
    }
  }
  free(text.data);
  return ERR_XML_PARSE;
}
