#include "tools/vboxsim/text_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/simshared/line_escape.h"

namespace vboxsim {

// Escaping is done per field, before the separators go in. An empty list gives "", which
// split_fields reads back as one field.
std::string join_fields(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '\t';
    out += simshared::escape_field(fields[i]);
  }
  return out;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    // Splitting comes before unescaping, so a tab that unescaping yields is not taken for a
    // separator. For the last field tab is npos, and substr cuts the huge count down to the end of
    // the line.
    fields.push_back(
        simshared::unescape_field(line.substr(start, tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

int64_t to_int64(const std::string& text, int64_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 10);
  // errno catches values outside the range of long long, and *end catches trailing text: "12abc"
  // and "12 " both give the fallback. errno has to be cleared before the call because strtoll
  // leaves it alone on success.
  if (errno || *end) return fallback;
  return v;
}

double to_double(const std::string& text, double fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  double v = strtod(text.c_str(), &end);
  if (*end) return fallback;
  return v;
}

bool is_integer(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  strtoll(text.c_str(), &end, 10);
  return *end == 0;
}

std::string fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  // A va_list is used up by one vsnprintf, so the first try works on a copy and leaves ap for the
  // second.
  int n = vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  std::string out;
  // n is the full length without the terminating NUL, so 511 characters fit in the buffer and 512
  // need the second pass. That pass makes room for the NUL and then cuts it off again.
  if (n < static_cast<int>(sizeof(small))) {
    out = small;
  } else {
    out.resize(n + 1);
    vsnprintf(&out[0], n + 1, format, ap);
    out.resize(n);
  }
  va_end(ap);
  return out;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  // compare stops at the end of text, so a text shorter than the prefix is just unequal.
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test must come first: the subtraction below is unsigned and would wrap for a suffix
  // longer than the text, making compare throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string to_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

std::vector<std::string> split_commas(const std::string& value) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    parts.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a newline still counts, but a final newline adds no empty line: "a\nb"
    // and "a\nb\n" both give two lines, and "" gives none.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool read_file(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) text->append(buf, n);
  close(fd);
  // n is 0 at the end of the file and negative after a read error, in which case text holds
  // whatever was read up to then.
  return n == 0;
}

static int write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from done; an interrupted call
    // is repeated.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += n;
  }
  return 0;
}

// The text goes to a temporary file in the same directory, which keeps the rename within one file
// system. Readers of path see the old content or the new, not a half-written file, and on failure
// path keeps its old content. The process id keeps two processes from sharing a temporary file.
int write_file_atomic(const std::string& path, const std::string& text) {
  std::string tmp = path + fmt(".tmp%d", static_cast<int>(getpid()));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int rc = write_all(fd, text);
  close(fd);
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) == 0) return 0;
  unlink(tmp.c_str());
  return -1;
}

int append_file(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int rc = write_all(fd, text);
  close(fd);
  return rc;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_dirs(const std::string& path) {
  if (path.empty() || is_dir(path)) return 0;
  std::string parent = dir_name(path);
  // Parents are made first. The climb ends at an existing directory, at the latest "." or "/",
  // where dir_name returns its own argument.
  if (parent != path && make_dirs(parent) != 0) return -1;
  // EEXIST is accepted because another process may make the directory between the check above and
  // this call.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return 0;
}

int remove_tree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link is removed itself and its target is left
  // alone. A path that is already gone counts as success.
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str());
  DIR* dir = opendir(path.c_str());
  if (dir) {
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // The result can be ignored here: an entry that stays behind makes the final rmdir fail, and
      // that is what the caller gets.
      remove_tree(path + "/" + name);
    }
    closedir(dir);
  }
  return rmdir(path.c_str());
}

std::string dir_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Works on the text alone, without looking up links or asking whether the path exists.
// "/a/./b/../c" becomes "/a/c", repeated slashes collapse, and ".." at the root is dropped.
std::string absolute_path(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char buf[4096];
    full = std::string(getcwd(buf, sizeof(buf)) ? buf : "/") + "/" + path;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

double now_seconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

void sleep_for(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - ts.tv_sec) * 1e9);
  // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
  // sleeps only the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string iso_time(double epoch, bool with_z, bool millis) {
  time_t secs = static_cast<time_t>(epoch);
  struct tm tm;
  gmtime_r(&secs, &tm);
  char buf[64];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  long nanos = millis ? static_cast<long>((epoch - secs) * 1e3) * 1000000
                      : static_cast<long>((epoch - secs) * 1e6) * 1000;
  return fmt("%s.%09ld%s", buf, nanos, with_z ? "Z" : "");
}

// Hours are not wrapped at a day. 3725.5 seconds become 3725500000 microseconds and print as
// "01:02:05.500000".
std::string log_stamp(double elapsed) {
  if (elapsed < 0) elapsed = 0;
  long long micros = static_cast<long long>(elapsed * 1e6);
  long long secs = micros / 1000000;
  return fmt("%02lld:%02lld:%02lld.%06lld", secs / 3600, secs / 60 % 60,
             secs % 60, micros % 1000000);
}

std::string new_uuid() {
  unsigned char b[16];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && read(fd, b, sizeof(b)) == sizeof(b);
  if (fd >= 0) close(fd);
  if (!ok) {
    srand(static_cast<unsigned>(now_seconds() * 1e6) ^ getpid());
    for (auto& c : b) c = static_cast<unsigned char>(rand());
  }
  // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 the variant,
  // binary 10; 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt("%02x", b[i]);
  }
  return out;
}

// Checks the shape only, with or without braces and in either case: 36 characters, dashes at four
// fixed places and hex digits elsewhere. Version and variant are not looked at.
bool looks_like_uuid(const std::string& text) {
  std::string t = text;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') {
    t = t.substr(1, 36);
  }
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !isxdigit(static_cast<unsigned char>(t[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace vboxsim
