/*
 * Keeps the machine registry in a text file and lets one process at a time work on it. store_open
 * takes the lock, loads the registry, corrects machines whose process has died and remembers each
 * machine's settings text. The caller then changes the registry in memory and ends with
 * store_save_close, which writes it and the settings files whose text differs, or with
 * store_close, which drops the changes. A successful store_open needs one of the two, or the lock
 * stays held. The service log is written apart from this and takes no lock.
 */
#include "tools/vboxsim/store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/settings_file.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

std::string settings_key(const VM_RECORD& vm, const REGISTRY& reg) {
  return settings_file_text(vm, reg);
}

// The corrections are made in memory and last only if the caller saves; otherwise the next
// store_open makes them again.
void mark_dead_vms(const std::string& home, REGISTRY* reg) {
  SIM_CONFIG config;
  bool loaded = false;
  for (auto& vm : reg->vms) {
    // A session state without a pid has no process to check, so it is not taken for a death.
    if (!state_has_session(vm.state) || vm.vm_pid == 0) continue;
    if (vm_process_alive(vm.vm_pid)) continue;
    // The guest cannot outlive its VM.
    std::unique_ptr<GUEST_BACKEND> guest = backend_of(vm, vm.backend);
    // This must come before the fields below are cleared: the backend is chosen by vm.backend, and
    // abandon is handed the record with its pids.
    if (guest) guest->abandon(vm);
    if (!loaded) load_config(home, &config);
    loaded = true;
    vm.state = state_after_vm_death(config.settings.version, vm.state);
    vm.state_time = now_seconds();
    vm.vm_pid = 0;
    vm.guest_pid = 0;
    vm.backend.clear();
  }
}

}  // namespace

std::string state_after_vm_death(const SIM_VERSION& version,
                                 const std::string& state) {
  // 7.0 and later keep the saved state of a VM that died restoring it.
  bool keeps = version_at_least(version, 7, 0, 0);
  // With 7.2.4 "restoring" gives "aborted-saved", with 6.1.0 "aborted"; "running" gives "aborted"
  // in both.
  return state == "restoring" && keeps ? "aborted-saved" : "aborted";
}

std::string vbox_home() {
  const char* home = getenv("VBOX_USER_HOME");
  std::string dir;
  // An environment variable set to an empty value counts as unset.
  if (home && *home) {
    dir = home;
  } else {
    const char* h = getenv("HOME");
    dir = std::string(h && *h ? h : "/tmp") + "/.VirtualBox";
  }
  dir = absolute_path(dir);
  make_dirs(dir);
  return dir;
}

std::string registry_path(const std::string& home) {
  return home + "/vboxsim-registry.txt";
}

std::string service_log_path(const std::string& home) {
  return home + "/VBoxSVC.log";
}

int store_open(STORE* store) {
  std::string lock = store->home + "/vboxsim.lock";
  // A flock belongs to the open file, so without O_CLOEXEC a program executed meanwhile would
  // inherit it and could hold the lock after this process died.
  store->lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (store->lock_fd < 0) return -1;
  if (flock(store->lock_fd, LOCK_EX) != 0) {
    close(store->lock_fd);
    store->lock_fd = -1;
    return -1;
  }
  store->reg = REGISTRY();
  std::string text;
  // A registry that cannot be read, as on first use, leaves the empty one in place; text that does
  // not parse is an error and releases the lock.
  if (read_file(registry_path(store->home), &text) &&
      parse_registry(text, &store->reg) != 0) {
    store_close(store);
    return -1;
  }
  mark_dead_vms(store->home, &store->reg);
  store->loaded.clear();
  for (const auto& vm : store->reg.vms) {
    // Taken after dead machines are marked, so that the comparison on saving sees just what the
    // caller changed.
    store->loaded[vm.uuid] = settings_key(vm, store->reg);
  }
  return 0;
}

int store_save_close(STORE* store) {
  int rc = write_file_atomic(registry_path(store->home),
                             serialize_registry(store->reg));
  for (const auto& vm : store->reg.vms) {
    std::string text = settings_key(vm, store->reg);
    auto it = store->loaded.find(vm.uuid);
    // A machine added since store_open has no entry and is therefore written.
    if (it != store->loaded.end() && it->second == text) continue;
    make_dirs(dir_name(vm.settings_file));
    write_file_atomic(vm.settings_file, text);
  }
  store_close(store);
  return rc;
}

void store_close(STORE* store) {
  if (store->lock_fd >= 0) {
    flock(store->lock_fd, LOCK_UN);
    close(store->lock_fd);
    store->lock_fd = -1;
  }
}

bool vm_process_alive(int pid) {
  // Signal 0 delivers nothing and only probes whether the process exists and may be signalled.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::string stat;
  if (!read_file(fmt("/proc/%d/stat", pid), &stat)) return false;
  // The program name in parentheses may itself hold spaces or ")", so the last ")" is the one to
  // use. In "42 (a) b) Z 1" the state letter stands two places after it.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  if (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X') return false;
  std::string cmdline;
  read_file(fmt("/proc/%d/cmdline", pid), &cmdline);
  // The system may have given the pid to another program since, so the command line has to name
  // the simulator's VM process.
  return cmdline.find("vboxsim-vm-process") != std::string::npos;
}

void service_log(const std::string& home, const SIM_VERSION& version,
                 const std::string& text) {
  // Stamps count from the log's creation, as the service's own do.
  std::string path = service_log_path(home);
  std::string start_file = home + "/vboxsim-svc-start";
  std::string start_text;
  double start = 0;
  if (read_file(start_file, &start_text)) start = to_double(trim(start_text));
  // The start time and the log belong together: if either is missing, both begin anew. With a
  // start of 1000.0 and a time of 1002.5, the line is stamped 2.5 seconds.
  if (start == 0 || !file_exists(path)) {
    start = now_seconds();
    write_file_atomic(start_file, fmt("%.6f\n", start));
    append_file(path, fmt("VirtualBox XPCOM Server %d.%d.%d%s r%d linux.amd64 "
                          "(Jan  1 2026 00:00:00) release log\n",
                          version.major, version.minor, version.build,
                          version.tag.c_str(), version.revision) +
                          fmt("00:00:00.000000 main     Log opened %s\n",
                              iso_time(start, true).c_str()));
  }
  append_file(path,
              log_stamp(now_seconds() - start) + " main     " + text + "\n");
}

}  // namespace vboxsim
