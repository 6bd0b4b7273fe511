/*
 * Fills the slot directory with the job's files. prepare_slot first makes the directory and its
 * parents, then passes the files one by one to place_file, which picks the target name and puts
 * the file there as a copy, a symbolic link or a small text file holding the source's path. Errors
 * come back as negative errno values; the first one ends the work and leaves what was already
 * placed.
 */
#include "tools/clientsim/slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the source's permission bits: a script guest stays executable.
int copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -errno;
  struct stat st {};
  if (fstat(in, &st) != 0) st.st_mode = 0644;
  // A link left by an earlier run must not carry the copy to its target.
  unlink(to.c_str());
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    int err = errno;
    close(in);
    return -err;
  }
  // The create mode has no execute bits and is cut by the umask, so the source's bits are set
  // explicitly; 0777 drops setuid, setgid and sticky.
  fchmod(out, st.st_mode & 0777);
  int result = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n == 0) break;
    if (n < 0 || write(out, buf, size_t(n)) != n) {
      result = errno ? -errno : -EIO;
      break;
    }
  }
  close(in);
  // A write error can surface as late as close; an earlier error is kept.
  if (close(out) != 0 && result == 0) result = -errno;
  return result;
}

int write_soft_link(const std::string& target, const std::string& to) {
  FILE* f = fopen(to.c_str(), "w");
  if (!f) return -errno;
  fprintf(f, "<soft_link>%s</soft_link>\n", target.c_str());
  return fclose(f) == 0 ? 0 : -EIO;
}

int place_file(const JOB_FILE& file, const std::string& slot) {
  std::string to =
      slot + "/" + (file.name.empty() ? base_name(file.source) : file.name);
  // A relative link target would be resolved from the slot, not from the directory the caller
  // named it in.
  std::string from = absolute_path(file.source);
  if (file.mode == SYMBOLIC_LINK) {
    unlink(to.c_str());
    return symlink(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
  }
  if (file.mode == SOFT_LINK_FILE) return write_soft_link(from, to);
  return copy_file(from, to);
}

}  // namespace

JOB_FILE job_file_of(const std::string& arg, int mode) {
  JOB_FILE file;
  size_t eq = arg.find('=');
  // Without '=', eq is npos and substr takes the whole argument; "a=b=c" gives source "a" and name
  // "b=c".
  file.source = arg.substr(0, eq);
  if (eq != std::string::npos) file.name = arg.substr(eq + 1);
  file.mode = mode;
  return file;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!getcwd(buf, sizeof(buf))) return path;
  return std::string(buf) + "/" + path;
}

// For "a/b" it makes "a", then "a/b"; starting at 1 skips the leading slash of an absolute path.
int make_directories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
  }
  // mkdir also reports EEXIST for a plain file, so the final path is checked to be a directory.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -errno;
  return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

int prepare_slot(const std::string& slot, const std::vector<JOB_FILE>& files,
                 std::string* error) {
  int result = make_directories(slot);
  if (result != 0) {
    *error = "cannot create slot " + slot + ": " + strerror(-result);
    return result;
  }
  for (const JOB_FILE& file : files) {
    result = place_file(file, slot);
    if (result != 0) {
      *error =
          "cannot put " + file.source + " into the slot: " + strerror(-result);
      return result;
    }
  }
  return 0;
}
