/*
 * Wraps POSIX and stdio file calls so that failures come back as a null, a false or an error
 * number. Openers check the file type on the descriptor they already hold, and failure paths
 * release whatever was opened. Opening and deleting can pause at random through the shared clock
 * before another try. Replacing a file goes through a temporary file and a rename, so readers of
 * the path find either the old or the new text.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/strings.h"

extern "C" {
char orvik_failed_file[4096];
}

namespace {

constexpr int kOpenRetries = 5;
constexpr double kRemoveRetrySeconds = 5;
constexpr size_t kCopyChunk = 65536;

// A random pause of 0 to `scale` seconds.
void random_pause(double scale) {
  // With a scale of 2, a rand() value of 1073741823 gives a pause of about 1 second.
  sleep_seconds(rand() / 2147483647.0 * scale);
}

// Reads the descriptor's flags first so that setting close-on-exec keeps the others.
bool mark_close_on_exec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace

bool path_exists(const char* path) {
  struct stat sb;
  return stat(path, &sb) == 0;
}

bool is_directory(const char* path) {
  struct stat sb;
  return lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool is_link(const char* path) {
  struct stat sb;
  return lstat(path, &sb) == 0 && S_ISLNK(sb.st_mode);
}

int size_of_file(const char* path, double& size) {
  struct stat sb;
  if (stat(path, &sb) != 0) return ERR_NOT_FOUND;
  size = static_cast<double>(sb.st_size);
  return 0;
}

FILE* fopen_retry(const char* path, const char* mode) {
  // The mode is searched for an 'r' anywhere, so "rb" and "r+" also fail at once on a missing
  // path, without a pause.
  if (strchr(mode, 'r') && !path_exists(path)) return nullptr;
  FILE* f = fopen(path, mode);
  for (int i = 0; !f && i < kOpenRetries; i++) {
    random_pause(1);
    // errno is read after the pause on purpose: a pause cut short by the
    // interval timer counts as an interruption and earns another try.
    if (errno != EINTR) return nullptr;
    f = fopen(path, mode);
  }
  if (!f) return nullptr;
  // A stream that cannot be marked is closed and reported as a failed open, so no caller gets one
  // that children would inherit.
  if (!mark_close_on_exec(fileno(f))) {
    fclose(f);
    return nullptr;
  }
  return f;
}

FILE* open_regular_file(const char* path, int flags, const char* mode) {
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat sb;
  FILE* file = nullptr;
  // fstat looks at the opened descriptor, not the path, so swapping the path afterwards cannot
  // change what was checked.
  if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) file = fdopen(fd, mode);
  // fdopen takes over the descriptor only when it succeeds; in the other cases it must be closed
  // here.
  if (!file) close(fd);
  return file;
}

FILE* open_regular_for_reading(const char* path, int* error) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // Saved at once because later calls may overwrite errno; the first problem found makes the
  // remaining steps be skipped.
  int problem = fd < 0 ? errno : 0;
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) != 0) problem = errno;
  if (fd >= 0 && !problem && !S_ISREG(info.st_mode)) {
    problem = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  // Reads of a regular file never wait; the flag only kept open() from
  // waiting for a FIFO's writer.
  if (fd >= 0 && !problem && fcntl(fd, F_SETFL, 0) != 0) problem = errno;
  FILE* f = nullptr;
  if (fd >= 0 && !problem) {
    f = fdopen(fd, "r");
    if (!f) problem = errno;
  }
  if (!f && fd >= 0) close(fd);
  // On success this stores 0, so a caller need not clear its variable first.
  if (error) *error = problem;
  return f;
}

int copy_file_contents(const char* source, const char* destination) {
  FILE* in = fopen_retry(source, "r");
  if (!in) return ERR_FOPEN;
  // The guest may have put a link in the destination's place.
  FILE* out = open_regular_file(destination,
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, "w");
  if (!out) {
    fclose(in);
    return ERR_FOPEN;
  }
  char buffer[kCopyChunk];
  int result = 0;
  while (true) {
    size_t n = fread(buffer, 1, sizeof(buffer), in);
    if (n == 0) break;
    if (fwrite(buffer, 1, n, out) != n) {
      result = ERR_FWRITE;
      break;
    }
  }
  fclose(in);
  // The last bytes may only reach the file when it is closed.
  if (fclose(out) != 0 && result == 0) result = ERR_FWRITE;
  return result;
}

int make_directory(const char* path) {
  if (is_directory(path)) return 0;
  // The umask belongs to the whole process, so it is cleared just around mkdir and put back before
  // the result is examined.
  mode_t previous = umask(0);
  int rc = mkdir(path, 0771);
  umask(previous);
  return rc == 0 ? 0 : ERR_MKDIR;
}

int remove_file_retry(const char* path) {
  if (!path_exists(path)) return 0;
  if (unlink(path) == 0) return 0;
  // The limit is tested only after a failed attempt, so the total can pass 5 seconds: a failure at
  // 4.9 s still earns a pause of up to 2 s and one more unlink.
  double start = monotonic_seconds();
  while (true) {
    random_pause(2);
    if (unlink(path) == 0) return 0;
    if (monotonic_seconds() - start > kRemoveRetrySeconds) {
      copy_bounded(orvik_failed_file, path, sizeof(orvik_failed_file));
      return ERR_UNLINK;
    }
  }
}

int load_file_text(const char* path, std::string& out, size_t max, bool tail) {
  out.clear();
  double size = 0;
  if (size_of_file(path, size) != 0) return ERR_NOT_FOUND;
  FILE* f = fopen(path, "rb");
  if (!f) return ERR_FOPEN;
  double wanted = size;
  if (max != 0 && size > static_cast<double>(max)) {
    wanted = static_cast<double>(max);
    // For a 1000-byte file with a max of 300, this seeks to offset 700 so that the read covers the
    // last 300 bytes.
    if (tail) fseeko(f, static_cast<off_t>(size - wanted), SEEK_SET);
  }
  // A file beyond the address space (possible on 32-bit builds) cannot be
  // held; treat it as the allocation failure it would be.
  if (wanted >= static_cast<double>(SIZE_MAX)) {
    fclose(f);
    return ERR_MALLOC;
  }
  size_t count = static_cast<size_t>(wanted);
  // The extra byte holds the terminator that the assignment below relies on to find the end of the
  // text.
  char* buffer = static_cast<char*>(malloc(count + 1));
  if (!buffer) {
    fclose(f);
    return ERR_MALLOC;
  }
  size_t got = fread(buffer, 1, count, f);
  // Placed after the bytes actually read, since the file may have shrunk since its size was taken.
  buffer[got] = '\0';
  out.assign(buffer);
  free(buffer);
  fclose(f);
  return 0;
}

void absolute_path_of(const char* name, char* out) {
  constexpr size_t kSize = 4096;
  if (!getcwd(out, kSize)) out[0] = '\0';
  if (name[0] == '\0') return;
  append_bounded(out, "/", kSize);
  append_bounded(out, name, kSize);
}

DIRECTORY_LISTING open_listing(const char* path, DIRECTORY_LISTING& listing) {
  listing = opendir(path);
  return listing;
}

bool next_listing_entry(DIRECTORY_LISTING listing, std::string& name) {
  if (!listing) return false;
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    name = entry->d_name;
    return true;
  }
  return false;
}

void close_listing(DIRECTORY_LISTING& listing) {
  if (!listing) return;
  closedir(listing);
  // Clearing the caller's variable makes a second close a no-op instead of a double closedir.
  listing = nullptr;
}

int replace_file(const char* path, const std::string& text) {
  // The temporary file sits beside the target, because rename cannot move a file across file
  // systems.
  std::string temporary = std::string(path) + ".tmp";
  int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ERR_FOPEN;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // write may take only part of the text: if 6 of 10 bytes go out, the next round offers the
    // other 4 from offset 6.
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so a crash cannot leave the final name on contents that
  // never reached the disk.
  bool ok = done == text.size() && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path) == 0) return 0;
  unlink(temporary.c_str());
  return ERR_WRITE;
}
