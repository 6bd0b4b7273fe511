/*
 * Runs a machine's disk script as a child process. start_guest finds the script through
 * guest_program and first_medium, describes the machine in environment variables, and forks. The
 * child leads its own process group, so the pid returned is also the group that signal_guest
 * addresses.
 */
#include "tools/vboxsim/guest.h"

#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {

namespace {

// A folder called "my-data 1" gives VBOXSIM_SHARED_MY_DATA_1.
std::string env_name(const std::string& folder) {
  std::string n = "VBOXSIM_SHARED_";
  for (char c : folder) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9');
    n += alnum ? static_cast<char>(toupper(c)) : '_';
  }
  return n;
}

}  // namespace

std::string first_medium(const REGISTRY& reg, const VM_RECORD& vm,
                         const std::string& type) {
  // Controllers are tried in the record's order, and within one the lowest port wins, then the
  // lowest device: port 0 device 1 comes before port 1 device 0. If the registry lacks the chosen
  // medium, the next controller is tried.
  for (const auto& c : vm.controllers) {
    const ATTACHMENT* best = nullptr;
    for (const auto& a : vm.attachments) {
      if (a.controller != c.name || a.type != type || a.medium_uuid.empty()) {
        continue;
      }
      if (!best || a.port < best->port ||
          (a.port == best->port && a.device < best->device)) {
        best = &a;
      }
    }
    if (!best) continue;
    for (const auto& m : reg.media) {
      if (m.uuid == best->medium_uuid) return m.path;
    }
  }
  return "";
}

std::string guest_program(const REGISTRY& reg, const VM_RECORD& vm) {
  std::string path = first_medium(reg, vm, "hdd");
  if (path.empty() || access(path.c_str(), X_OK) != 0) return "";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char head[2] = {0, 0};
  ssize_t n = read(fd, head, 2);
  close(fd);
  return n == 2 && head[0] == '#' && head[1] == '!' ? path : "";
}

int start_guest(const REGISTRY& reg, const VM_RECORD& vm, bool restored) {
  std::string program = guest_program(reg, vm);
  if (program.empty()) return 0;
  std::vector<std::string> env = {
      "VBOXSIM_FLOPPY=" + first_medium(reg, vm, "fdd"),
      "VBOXSIM_DVD=" + first_medium(reg, vm, "dvddrive"),
      "VBOXSIM_GUEST_LOG=" + guest_log_path(vm),
      "VBOXSIM_GUEST_NET=" + guest_net_path(vm),
      std::string("VBOXSIM_RESTORED=") + (restored ? "1" : "0"),
      "VBOXSIM_VM_NAME=" + vm.name,
      "VBOXSIM_VM_UUID=" + vm.uuid,
      "VBOXSIM_CPUS=" + setting(vm, "cpus", "1"),
      "VBOXSIM_MEMORY_MB=" + setting(vm, "memory", "128"),
  };
  for (const auto& f : vm.shared_folders) {
    env.push_back(env_name(f.name) + "=" + f.host_path);
  }
  std::string log = guest_log_path(vm);
  std::string dir = dir_name(vm.settings_file);
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    setpgid(0, 0);
#ifdef __linux__
    // A VM process that is killed takes its guest with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // A signal set to be ignored would stay ignored across exec, so the defaults are restored for
    // the script.
    signal(SIGTERM, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    // putenv keeps the pointer it is given, hence a separate copy for each entry.
    for (const auto& e : env) putenv(strdup(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // _exit ends the child without flushing stdio buffers copied from the parent.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Both sides set the group, so it exists before anyone signals it.
  setpgid(pid, pid);
  return pid;
}

void signal_guest(int guest_pid, int sig) {
  // A negative pid addresses the whole group. The check matters because kill with 0 would signal
  // the caller's own group.
  if (guest_pid > 0) kill(-guest_pid, sig);
}

}  // namespace vboxsim
