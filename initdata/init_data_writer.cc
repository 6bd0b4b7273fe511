#include "initdata/init_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "initdata/init_data_fields.h"
#include "initdata/record_io.h"
#include "util/text_stream.h"

namespace {

// The newline belongs to the constant: it is part of the match in starts_with and is skipped
// together with the tag.
constexpr char kOpenPrefs[] = "<project_preferences>\n";
constexpr char kClosePrefs[] = "</project_preferences>\n";

bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  // The length test comes first because the subtraction is unsigned: a text shorter than the
  // suffix would otherwise wrap round and point outside the string.
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

// The text as the parser stores it holds its own tags, and its first line
// is the rest of the start tag's line; written with the tag line joined
// again it reads back unchanged. Text filled in otherwise gets the tags.
void write_project_preferences(TEXT_STREAM& out, const char* text) {
  if (starts_with(text, kOpenPrefs) && ends_with(text, kClosePrefs)) {
    // If the stored text is the tag line, an empty line, "<a/>" and the end tag, the skip removes
    // the tag and its newline, and the empty line ends the printed tag's line. Printing the text
    // whole would add one more empty line at every read and write.
    out.print("<project_preferences>%s", text + strlen(kOpenPrefs));
    return;
  }
  out.print("%s%s%s", kOpenPrefs, text, kClosePrefs);
}

struct INIT_DATA_WRITER : FIELD_WRITER {
  using FIELD_WRITER::FIELD_WRITER;
  void project_preferences(const char* text) {
    if (text && text[0]) write_project_preferences(out, text);
  }
};

}  // namespace

int write_init_data_file(FILE* file, const INIT_DATA& d) {
  TEXT_STREAM out;
  out.attach_file(file);
  out.print("<app_init_data>\n");
  INIT_DATA_WRITER f(out, "");
  init_data_fields(d, f);
  d.host_info.write(out, true, true);
  d.proxy_info.write(out);
  d.global_prefs.write(out);
  for (const std::string& name : d.app_files) {
    put_text(out, "", "app_file", name.c_str());
  }
  out.print("</app_init_data>\n");
  return 0;
}

std::string init_data_for_guest(const INIT_DATA& data) {
  // The blanking is done on a deep copy, so the caller's record keeps its values.
  INIT_DATA shown = data;
  // An empty authenticator makes put_if_set drop the element entirely.
  shown.authenticator[0] = '\0';
  PROXY_INFO& proxy = shown.proxy_info;
  proxy.socks5_user_name[0] = proxy.socks5_user_passwd[0] = '\0';
  proxy.http_user_name[0] = proxy.http_user_passwd[0] = '\0';
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  // A stream that cannot be opened gives an empty string, so callers can tell failure from a
  // record, which always has its root tags.
  if (!out) return "";
  write_init_data_file(out, shown);
  // buffer and size are only certain to be up to date after a flush or close, so the string must
  // be built after this line.
  fclose(out);
  std::string text(buffer, size);
  // The memory stream's buffer belongs to the caller of open_memstream and outlives the fclose.
  free(buffer);
  return text;
}
