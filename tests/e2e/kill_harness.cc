/*
 * Watches a running program from outside, through /proc, inotify and file locks, so that a test
 * can pick the moment to kill it. command_processes walks the process tree with children_of, and
 * command_running matches words against the arguments of what it finds. Processes come and go
 * meanwhile, so each answer is a snapshot that may be out of date on return. read_checkpoint
 * judges the state file by writing its record out again and comparing the text.
 */
#include "tests/e2e/kill_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "job/vbox_checkpoint.h"
#include "tests/support/slot_dir.h"

namespace {

// The kernel keeps this list per thread; the one read here is the main thread's.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::string p = std::to_string(pid);
  std::istringstream in(read_file("/proc/" + p + "/task/" + p + "/children"));
  long child;
  while (in >> child) out.push_back(static_cast<pid_t>(child));
  return out;
}

// The kernel cuts command names to 15 characters, so a name to compare with must be no longer.
std::string comm_of(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool is_vm_process(const std::vector<std::string>& args) {
  return args.size() > 1 && args[1] == "vboxsim-vm-process";
}

}  // namespace

pid_t start_child(const std::vector<std::string>& argv,
                  const std::string& out_path) {
  // The pointers borrow the strings of `argv`; execv needs the null at the end. It does not search
  // PATH, so the first argument must be a path.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // The parent returns here, also with -1 when fork failed; only the child goes on.
  if (pid != 0) return pid;
  int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  execv(args[0], args.data());
  // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
  // the test process, which would otherwise run or be written twice.
  _exit(127);
}

pid_t child_named(pid_t parent, const std::string& comm) {
  for (pid_t child : children_of(parent)) {
    if (comm_of(child) == comm) return child;
  }
  return 0;
}

std::vector<std::string> process_arguments(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  size_t start = 0;
  // Each argument ends with a NUL: "a\0\0b\0" gives "a", "" and "b", and the last NUL adds no
  // empty argument.
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<pid_t> command_processes(pid_t root) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo = children_of(root);
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    // Skipped before its children are queued, so the guest's processes stay out too. A caller
    // waiting for the listed processes to end would otherwise wait for the VM.
    if (is_vm_process(process_arguments(pid))) continue;
    out.push_back(pid);
    for (pid_t child : children_of(pid)) todo.push_back(child);
  }
  return out;
}

bool command_running(pid_t root, const std::vector<std::string>& words) {
  for (pid_t pid : command_processes(root)) {
    std::vector<std::string> args = process_arguments(pid);
    size_t next = 0;
    for (const std::string& a : args) {
      // Other arguments may stand between the words: "snapshot", "take" matches snapshot, a VM
      // name, take. An empty list matches nothing.
      if (next < words.size() && a == words[next]) next++;
    }
    if (next == words.size() && !words.empty()) return true;
  }
  return false;
}

bool process_alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
  // the one before the state letter: "12 (a) b) S" gives S.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || stat.size() < paren + 3) return false;
  return stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

int vm_processes(const std::string& mark) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    // Skips entries of /proc that are not process ids, such as "self".
    if (*end || pid <= 0) continue;
    if (!is_vm_process(process_arguments(static_cast<pid_t>(pid)))) continue;
    if (!process_alive(static_cast<pid_t>(pid))) continue;
    std::string env = read_file("/proc/" + std::string(e->d_name) + "/environ");
    std::string entry;
    std::istringstream in(env);
    while (std::getline(in, entry, '\0')) {
      // The whole entry must match, so `mark` has the form NAME=value.
      if (entry == mark) {
        count++;
        break;
      }
    }
  }
  closedir(proc);
  return count;
}

pid_t lock_holder(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  pid_t holder = -1;
  // F_GETLK takes no lock: it sets F_UNLCK when a write lock would be granted, else describes a
  // lock in the way. The zeroed start and length cover the whole file. Locks of the calling
  // process never conflict, so they read as 0.
  if (fcntl(fd, F_GETLK, &lock) == 0) {
    holder = lock.l_type == F_UNLCK ? 0 : lock.l_pid;
  }
  close(fd);
  return holder;
}

const std::string& FILE_TAIL::update() {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return text_;
  // After a rotation the new file is read from its start and added to the text already held.
  if (st.st_size < offset_) offset_ = 0;
  if (st.st_size == offset_) return text_;
  std::ifstream in(path_, std::ios::binary);
  in.seekg(offset_);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string more = ss.str();
  // Counts the bytes read, not st_size: the file may have grown since stat, and those bytes must
  // not be read twice.
  offset_ += static_cast<long>(more.size());
  text_ += more;
  return text_;
}

void FILE_TAIL::restart() {
  struct stat st;
  offset_ = stat(path_.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  text_.clear();
}

DIR_WATCH::DIR_WATCH(const std::string& dir) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // IN_OPEN is needed besides IN_CREATE because opening a file left by an earlier run creates
  // nothing.
  if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_OPEN);
}

DIR_WATCH::~DIR_WATCH() {
  if (fd_ >= 0) close(fd_);
}

bool DIR_WATCH::saw(const std::string& name, int wait_ms) {
  if (fd_ < 0) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  // An event for another name ends the wait too, so false can come before `wait_ms` has passed.
  if (poll(&p, 1, wait_ms) <= 0) return false;
  bool seen = false;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof(buf));
    // The descriptor does not block, so read fails once the queue is empty. Stopping earlier would
    // let an old event answer a later call.
    if (n <= 0) break;
    for (char* at = buf; at < buf + n;) {
      const struct inotify_event* e =
          reinterpret_cast<const struct inotify_event*>(at);
      if (e->len > 0 && name == e->name) seen = true;
      // `len` includes the padding after the name, so this lands on the next event.
      at += sizeof(struct inotify_event) + e->len;
    }
  }
  return seen;
}

CHECKPOINT_TEXT read_checkpoint(const std::string& path) {
  CHECKPOINT_TEXT out;
  // One opening for the text and the reader: keldrun may replace the file
  // meanwhile.
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return out;
  out.present = true;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  // Reading the text left the stream at its end.
  rewind(f);
  VBOX_CHECKPOINT record;
  const int r = read_state_stream(f, record);
  fclose(f);
  out.elapsed = record.elapsed_time;
  out.cpu = record.cpu_time;
  // Whole when it is what keldrun writes for what it holds: a file cut
  // anywhere, even after its end tag, is not.
  out.whole = r == 0 && state_file_text(record) == text;
  return out;
}
