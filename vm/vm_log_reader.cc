/*
 * Returns the lines added to a log since the previous call, while the caller's cursor keeps the
 * file's identity and the offset reached. A last line still lacking its newline normally waits for
 * a later call. At most `limit` bytes are read, so a larger burst loses its oldest part.
 */
#include "vm/vm_log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/error_numbers.h"

namespace {

// Reads `size` bytes at `at`; fewer when the file ends or fails first.
size_t read_at(int fd, uint64_t at, size_t size, std::string& out) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, &out[got], size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return got;
}

}  // namespace

int read_new_log_lines(const std::string& path, size_t limit,
                       LOG_CURSOR& cursor, LOG_READ& read) {
  read = LOG_READ();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_NOT_FOUND;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ERR_NOT_FOUND;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t device = static_cast<uint64_t>(st.st_dev);
  uint64_t inode = static_cast<uint64_t>(st.st_ino);
  // Another device or inode means a replaced log, a size below the offset a shortened one.
  // Restarting at 0 also keeps the unsigned size - from from wrapping.
  if (cursor.device != device || cursor.inode != inode ||
      size < cursor.offset) {
    read.started_over = cursor.device != 0 || cursor.offset != 0;
    cursor = LOG_CURSOR();
    cursor.device = device;
    cursor.inode = inode;
  }
  uint64_t from = cursor.offset;
  if (size - from > limit) from = size - limit;
  std::string chunk;
  read_at(fd, from, static_cast<size_t>(size - from), chunk);
  close(fd);
  size_t begin = 0;
  if (from > cursor.offset) {
    // Started inside the burst: its first, cut line is left out too.
    size_t eol = chunk.find('\n');
    if (eol != std::string::npos) begin = eol + 1;
    // With limit 100, offset 50 and size 400, from is 300; a first newline at index 9 makes begin
    // 10 and skipped 260.
    read.skipped = from - cursor.offset + begin;
  }
  size_t end = chunk.rfind('\n');
  end = end == std::string::npos || end < begin ? begin : end + 1;
  // An unfinished line that fills the whole limit is handed over as it is, since waiting would
  // yield nothing until its newline came.
  if (end == begin && chunk.size() - begin >= limit) end = chunk.size();
  read.text = chunk.substr(begin, end - begin);
  cursor.offset = from + end;
  return 0;
}
