#include "tools/vboxsim/qemu_disks.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "tools/simshared/spawn.h"
#include "tools/vboxsim/qemu_monitor.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

const char kMapFile[] = "qemu-disks.txt";
// qemu-img on a loaded machine, and the monitor while QEMU writes out.
const double kMonitorSeconds = 60;

bool plain_image_name(const std::string& name) {
  return name.size() > 6 && name.find('/') == std::string::npos &&
         name[0] != '.' && ends_with(name, ".qcow2");
}

// The images `from` rests on, itself included; "" (the base) is not one.
void add_chain(const DISK_MAP& m, std::string from, std::set<std::string>* s) {
  // parse_disk_map refuses loops; the bound keeps a hand-made map safe too.
  for (size_t steps = 0; !from.empty() && steps <= m.backing.size(); ++steps) {
    if (!s->insert(from).second) return;
    auto it = m.backing.find(from);
    if (it == m.backing.end()) return;
    from = it->second;
  }
}

struct TOOL_OUTPUT {
  int fd;  // write end of the pipe that collects the output
};

int tool_setup(void* context) {
  int fd = static_cast<TOOL_OUTPUT*>(context)->fd;
  int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
    return errno;
  }
  return 0;
}

// Runs a program with `args` (no shell), its output collected. Returns 0
// when it exits with 0, else -EIO (or the error of exec) with the output
// in `error`.
int run_tool(const std::vector<std::string>& args, std::string* error) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -errno;
  TOOL_OUTPUT output = {out[1]};
  pid_t child = 0;
  simshared::SPAWN_STEP failed = simshared::SPAWN_STEP::kNone;
  int rc = simshared::spawn_program(argv.data(), tool_setup, &output, &child,
                                    &failed);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    *error = "cannot run " + args[0] + ": " + strerror(-rc);
    return rc;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  *error = args[0] + ": " + trim(text);
  return -EIO;
}

// In the monitor's syntax a file name with blanks or quotes is quoted.
std::string hmp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class DISKS {
 public:
  DISKS(const VM_RECORD& vm, const std::string& attached)
      : dir_(disk_images_dir(vm)), map_path_(disk_map_path(vm)) {
    map_.base = attached;
    std::string text;
    DISK_MAP stored;
    if (read_file(map_path_, &text) && parse_disk_map(text, &stored) == 0 &&
        stored.base == attached) {
      map_ = stored;
    }
  }

  DISK_MAP& map() { return map_; }

  std::string path(const std::string& image) const {
    return image.empty() ? map_.base : dir_ + "/" + image;
  }
  std::string format(const std::string& image) const {
    return image.empty() ? "vdi" : "qcow2";
  }

  // A fresh name: the same UUID-named files VirtualBox makes.
  std::string new_image() const { return "{" + new_uuid() + "}.qcow2"; }

  int make_overlay(const std::string& image, const std::string& below,
                   std::string* error) {
    if (make_dirs(dir_) != 0) {
      *error = "cannot make " + dir_;
      return -EIO;
    }
    return run_tool({"qemu-img", "create", "-q", "-f", "qcow2", "-F",
                     format(below), "-b", path(below), path(image)},
                    error);
  }

  // Writes the map, or removes it once it holds nothing but the base.
  int store(std::string* error) {
    int rc = 0;
    if (map_.top.empty() && map_.snapshots.empty() && map_.backing.empty()) {
      if (unlink(map_path_.c_str()) != 0 && errno != ENOENT) rc = -errno;
    } else {
      rc = write_file_atomic(map_path_, disk_map_text(map_));
    }
    if (rc != 0) *error = "cannot write " + map_path_ + ": " + strerror(-rc);
    return rc;
  }

  // Stores the map without the images nothing needs, then removes them:
  // a map that could not be written still has all it names.
  int commit(std::string* error) {
    std::vector<std::string> gone = unneeded_images(map_);
    for (const auto& image : gone) map_.backing.erase(image);
    int rc = store(error);
    if (rc != 0) return rc;
    for (const auto& image : gone) unlink(path(image).c_str());
    return 0;
  }

 private:
  std::string dir_;
  std::string map_path_;
  DISK_MAP map_;
};

}  // namespace

std::string disk_map_text(const DISK_MAP& m) {
  std::string text = join_fields({"base", m.base}) + "\n";
  text += join_fields({"top", m.top}) + "\n";
  for (const auto& s : m.snapshots) {
    text += join_fields({"snapshot", s.first, s.second}) + "\n";
  }
  for (const auto& b : m.backing) {
    text += join_fields({"image", b.first, b.second}) + "\n";
  }
  return text;
}

int parse_disk_map(const std::string& text, DISK_MAP* out) {
  DISK_MAP m;
  bool have_base = false;
  for (const auto& line : split_lines(text)) {
    if (line.empty()) continue;
    std::vector<std::string> f = split_fields(line);
    if (f[0] == "base" && f.size() == 2 && !f[1].empty()) {
      m.base = f[1];
      have_base = true;
    } else if (f[0] == "top" && f.size() == 2) {
      m.top = f[1];
    } else if (f[0] == "snapshot" && f.size() == 3 && !f[1].empty()) {
      m.snapshots[f[1]] = f[2];
    } else if (f[0] == "image" && f.size() == 3 && plain_image_name(f[1])) {
      m.backing[f[1]] = f[2];
    } else {
      return -EINVAL;
    }
  }
  if (!have_base) return -EINVAL;
  std::vector<std::string> named = {m.top};
  for (const auto& s : m.snapshots) named.push_back(s.second);
  for (const auto& b : m.backing) named.push_back(b.second);
  for (const auto& image : named) {
    if (!image.empty() && !m.backing.count(image)) return -EINVAL;
  }
  for (const auto& b : m.backing) {
    // A chain reaches the base within as many steps as there are images.
    std::string at = b.first;
    size_t steps = 0;
    while (!at.empty() && steps++ <= m.backing.size()) {
      at = m.backing.find(at)->second;
    }
    if (!at.empty()) return -EINVAL;
  }
  *out = m;
  return 0;
}

std::vector<std::string> needed_images(const DISK_MAP& m) {
  std::set<std::string> needed;
  add_chain(m, m.top, &needed);
  for (const auto& s : m.snapshots) add_chain(m, s.second, &needed);
  return {needed.begin(), needed.end()};
}

std::vector<std::string> unneeded_images(const DISK_MAP& m) {
  std::vector<std::string> needed = needed_images(m), gone;
  for (const auto& b : m.backing) {
    if (!std::binary_search(needed.begin(), needed.end(), b.first)) {
      gone.push_back(b.first);
    }
  }
  return gone;
}

std::string disk_images_dir(const VM_RECORD& vm) {
  return dir_name(vm.settings_file) + "/Snapshots";
}

std::string disk_map_path(const VM_RECORD& vm) {
  return disk_images_dir(vm) + "/" + kMapFile;
}

std::string boot_disk(const VM_RECORD& vm, const std::string& attached,
                      std::string* format) {
  DISKS d(vm, attached);
  *format = d.format(d.map().top);
  return d.path(d.map().top);
}

std::string shared_image_reason(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";  // the open names it
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX], dir[PATH_MAX];
    if (!realpath(path.c_str(), target) ||
        !realpath(dir_name(path).c_str(), dir)) {
      return "";
    }
    std::string inside = std::string(dir) + "/";
    if (std::string(target).compare(0, inside.size(), inside) != 0) {
      return "it links to " + std::string(target) + ", outside its directory";
    }
    if (stat(path.c_str(), &st) != 0) return "";
  }
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    return fmt("it has %lu names (hard links)",
               static_cast<unsigned long>(st.st_nlink));
  }
  return "";
}

int take_disk_snapshot(const VM_RECORD& vm, const std::string& attached,
                       const std::string& snapshot,
                       const std::string& monitor_socket,
                       const std::string& drive_id, std::string* error) {
  if (attached.empty()) return 0;
  DISKS d(vm, attached);
  DISK_MAP& m = d.map();
  std::string frozen = m.top, image = d.new_image();
  int rc = 0;
  if (monitor_socket.empty()) {
    rc = d.make_overlay(image, frozen, error);
    if (rc != 0) unlink(d.path(image).c_str());
  } else if (make_dirs(disk_images_dir(vm)) != 0) {
    *error = "cannot make " + disk_images_dir(vm);
    rc = -EIO;
  } else {
    // QEMU makes the image on the one it writes now and moves to it.
    QEMU_MONITOR mon;
    std::string reply;
    rc = monitor_connect(monitor_socket, kMonitorSeconds, &mon);
    if (rc == 0) {
      rc = monitor_command(&mon,
                           "snapshot_blkdev " + drive_id + " " +
                               hmp_string(d.path(image)) + " qcow2",
                           kMonitorSeconds, &reply);
    }
    // Refused or never asked, QEMU does not hold the file; after no
    // answer it may.
    if (rc != 0 && rc != -ETIMEDOUT) unlink(d.path(image).c_str());
    // Not every refusal starts with "Error: ": the drive must show the
    // new image. If it does not, QEMU may still hold it, so it stays.
    std::string block;
    if (rc == 0) {
      rc = monitor_command(&mon, "info block " + drive_id, kMonitorSeconds,
                           &block);
    }
    if (rc == 0 &&
        block.find(": " + d.path(image) + " (qcow2)") == std::string::npos) {
      reply += block;
      rc = -EIO;
    }
    monitor_close(&mon);
    if (rc != 0) {
      *error = "QEMU did not take the disk snapshot: " +
               (reply.empty() ? std::string(strerror(-rc)) : trim(reply));
    }
  }
  if (rc != 0) return rc;
  m.backing[image] = frozen;
  m.snapshots[snapshot] = frozen;
  m.top = image;
  return d.store(error);
}

int restore_disk_snapshot(const VM_RECORD& vm, const std::string& attached,
                          const std::string& snapshot, std::string* error) {
  if (attached.empty()) return 0;
  DISKS d(vm, attached);
  DISK_MAP& m = d.map();
  auto it = m.snapshots.find(snapshot);
  if (it == m.snapshots.end()) {
    // Taken before the disk was attached, or the map was lost: the disk
    // has nothing of it to go back to.
    *error = "no disk image of snapshot " + snapshot;
    return -ENOENT;
  }
  const std::string snapshot_image = it->second;
  std::string frozen = snapshot_image;
  std::set<std::string> chain;
  add_chain(m, frozen, &chain);
  if (chain.size() > 1) {
    // keldrun's take-then-prune leaves one image per checkpoint below the
    // current snapshot's. With the VM off they fold into one image on the
    // base that the snapshot keeps; the images then go unless another
    // snapshot rests on them.
    std::string flat = d.new_image();
    int rc = d.make_overlay(flat, frozen, error);
    if (rc == 0) {
      rc = run_tool({"qemu-img", "rebase", "-q", "-f", "qcow2", "-b",
                     d.path(""), "-F", d.format(""), d.path(flat)},
                    error);
    }
    if (rc != 0) {
      unlink(d.path(flat).c_str());
      return rc;
    }
    m.backing[flat] = "";
    for (auto& s : m.snapshots) {
      if (s.second == frozen) s.second = flat;
    }
    frozen = flat;
  }
  std::string image = d.new_image();
  int rc = d.make_overlay(image, frozen, error);
  if (rc == 0) {
    m.backing[image] = frozen;
    m.top = image;
    rc = d.commit(error);
  }
  if (rc != 0) {
    unlink(d.path(image).c_str());
    if (frozen != snapshot_image) unlink(d.path(frozen).c_str());
  }
  return rc;
}

int delete_disk_snapshot(const VM_RECORD& vm, const std::string& attached,
                         const std::string& snapshot, bool off,
                         std::string* error) {
  if (attached.empty()) return 0;
  DISKS d(vm, attached);
  DISK_MAP& m = d.map();
  m.snapshots.erase(snapshot);
  if (off && m.snapshots.empty() && !m.top.empty() &&
      shared_image_reason(attached).empty()) {
    // As VirtualBox merges the last differencing image: the base takes
    // the chain's contents and the VM writes it again.
    int rc = run_tool(
        {"qemu-img", "commit", "-q", "-b", d.path(""), d.path(m.top)}, error);
    if (rc != 0) return rc;
    m.top.clear();
  }
  return d.commit(error);
}

void remove_disk_images(const VM_RECORD& vm) {
  std::string text;
  DISK_MAP m;
  if (read_file(disk_map_path(vm), &text) && parse_disk_map(text, &m) == 0) {
    for (const auto& b : m.backing) {
      unlink((disk_images_dir(vm) + "/" + b.first).c_str());
    }
  }
  unlink(disk_map_path(vm).c_str());
}

}  // namespace vboxsim
