/*
 * Converts values to text or tests them; the text is a string literal, one static buffer or, for
 * url_to_dir_name, the caller's own buffer.
 */
#include "util/text.h"

#include <cmath>
#include <cstring>
#include <ctime>

const char* format_date_time(double seconds) {
  static char buffer[100];
  if (seconds == 0) return "---";
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  localtime_r(&t, &local);
  strftime(buffer, sizeof(buffer), "%d-%b-%Y %H:%M:%S", &local);
  return buffer;
}

void url_to_dir_name(const char* url, char* out) {
  const char* p = strstr(url, "://");
  p = p ? p + 3 : url;
  size_t n = 0;
  for (; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out[n++] = keep ? static_cast<char>(c) : '_';
  }
  out[n] = '\0';
  if (n > 0 && out[n - 1] == '_') out[n - 1] = '\0';
}

bool is_finite(double value) { return std::isfinite(value); }

const char* coproc_type_name(int type) {
  switch (type) {
    case 0:
      return "CPU";
    case 1:
      return "NVIDIA";
    case 2:
      return "ATI";
    case 3:
      return "intel_gpu";
    case 4:
      return "miner_asic";
    default:
      return "unknown";
  }
}
