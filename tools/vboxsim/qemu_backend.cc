#include "tools/vboxsim/qemu_backend.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "tools/vboxsim/guest.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/qemu_disks.h"
#include "tools/vboxsim/qemu_monitor.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {

namespace {

// A socket address holds at most 107 bytes of path.
const size_t kMaxSocketPath = 100;
// Monitor answers and QEMU's own exit; a loaded machine may be slow.
const double kMonitorSeconds = 30;
const double kQuitSeconds = 30;

bool port_number(const std::string& text, int* port) {
  int64_t n = to_int64(text, -1);
  if (!is_integer(text) || n < 1 || n > 65535) return false;
  *port = static_cast<int>(n);
  return true;
}

bool starts_with_hash_bang(const std::string& path) {
  std::string head;
  return read_file(path, &head) && starts_with(head, "#!");
}

// One command on a fresh connection: QEMU's monitor serves one client at a
// time, and controlvm's processes need it as much as the VM process.
int monitor_once(const std::string& socket, const std::string& command,
                 std::string* reply) {
  QEMU_MONITOR mon;
  int rc = monitor_connect(socket, kMonitorSeconds, &mon);
  std::string ignored;
  if (rc == 0) {
    rc = monitor_command(&mon, command, kMonitorSeconds,
                         reply ? reply : &ignored);
  }
  monitor_close(&mon);
  return rc;
}

// Waits for our child QEMU to end; true with its status once it has.
bool wait_for_exit(int pid, double seconds, int* raw) {
  double deadline = now_seconds() + seconds;
  while (true) {
    pid_t got = waitpid(pid, raw, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (now_seconds() > deadline) return false;
    sleep_for(0.02);
  }
}

std::string console_path(const VM_RECORD& vm) {
  return vm_logs_dir(vm) + "/qemu-console.log";
}

class QEMU_BACKEND : public GUEST_BACKEND {
 public:
  int launch(const SIM_CONFIG& config, const REGISTRY& reg, const VM_RECORD& vm,
             bool restored, std::string* error) override {
    int rc =
        qemu_machine_of(config.settings, reg, vm, restored, &machine_, error);
    if (rc != 0) return rc;
    std::string no_kvm;
    machine_.kvm = qemu_wants_kvm(config.settings.qemu_accel, &no_kvm);
    if (make_dirs(vm_logs_dir(vm)) != 0) {
      *error = "cannot make " + vm_logs_dir(vm);
      return -EIO;
    }
    // QEMU appends the guest's log and traffic to the channel's files from
    // its start, so they are emptied now and not replaced later.
    channel_.open(vm);
    unlink(machine_.monitor_socket.c_str());
    unlink(machine_.console_path.c_str());
    std::string out = vm_logs_dir(vm) + "/qemu.out";
    unlink(out.c_str());
    rc = launch_qemu(machine_, out, true, &pid_);
    if (rc != 0) {
      *error =
          fmt("cannot run %s: %s", machine_.program.c_str(), strerror(-rc));
      return rc;
    }
    // Held until the start delay is over, as a VM is before it runs.
    rc = monitor_once(machine_.monitor_socket, "stop", nullptr);
    if (rc != 0) {
      std::string text;
      read_file(out, &text);
      *error = "QEMU's monitor did not answer: " + trim(text);
      power_off();
      return rc < 0 ? rc : -EIO;
    }
    // QEMU's own answer, since it falls back to TCG by itself.
    std::string kvm;
    monitor_once(machine_.monitor_socket, "info kvm", &kvm);
    if (kvm.find("kvm support: enabled") != std::string::npos) {
      accelerator_ = "GuestSim: QEMU runs the guest with KVM";
    } else {
      accelerator_ = "GuestSim: QEMU runs the guest on its emulated CPU (TCG)";
      accelerator_ += machine_.kvm ? ": KVM failed in QEMU" : ": " + no_kvm;
    }
    return pid_;
  }

  void open_log(const VM_RECORD& vm) override {
    if (!accelerator_.empty()) vm_log(vm, accelerator_);
  }

  int start(const REGISTRY&, const VM_RECORD& vm, bool) override {
    if (pid_ <= 0) return -1;
    if (setting(vm, "cableconnected1", "on") != "on") set_link(false);
    return command("cont");
  }

  int guest_pid() const override { return pid_; }

  void set_frozen(bool frozen) override { command(frozen ? "stop" : "cont"); }

  void set_link(bool connected) override {
    command(fmt("set_link %s %s", kQemuNetdev, connected ? "on" : "off"));
  }

  // The disk is the saved state; the machine itself cannot be kept.
  int save(const VM_RECORD&) override {
    power_off();
    return 0;
  }

  void power_off() override {
    if (pid_ <= 0) return;
    // A stopped QEMU would neither answer nor quit.
    set_throttled(false);
    int raw = 0;
    if (command("quit") != 0 || !wait_for_exit(pid_, kQuitSeconds, &raw)) {
      ::kill(pid_, SIGKILL);
      wait_for_exit(pid_, kQuitSeconds, &raw);
    }
    forget();
  }

  void kill() override {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  bool exited(int* status, bool* signalled) override {
    int raw = 0;
    if (pid_ <= 0 || waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    *signalled = WIFSIGNALED(raw);
    forget();
    return true;
  }

  void drain_log(const VM_RECORD& vm) override {
    channel_.drain(vm);
    follow_priority();
  }

  // QEMU's monitor shows no byte counts of a user-mode network: the guest
  // reports its card's counters on its third serial port.
  GUEST_TRAFFIC* traffic() override { return &channel_.pending; }

  void abandon(const VM_RECORD& vm) override {
    if (vm.guest_pid > 0) ::kill(vm.guest_pid, SIGKILL);
    unlink(qemu_monitor_path(vm).c_str());
  }

  void power_button(const VM_RECORD& vm) override {
    monitor_once(qemu_monitor_path(vm), "system_powerdown", nullptr);
  }

  int screenshot(const VM_RECORD& vm, int* width, int* height,
                 std::vector<uint8_t>* rgb) override {
    std::string file = fmt("%s/qemu-screen-%d.ppm", vm_logs_dir(vm).c_str(),
                           static_cast<int>(getpid()));
    int rc = monitor_once(qemu_monitor_path(vm), "screendump " + file, nullptr);
    std::string data;
    if (rc == 0 && !read_file(file, &data)) rc = -EIO;
    unlink(file.c_str());
    return rc == 0 ? parse_ppm(data, width, height, rgb) : rc;
  }

  // The cap stops and continues the whole process, so the CPU time that
  // keldrun reads of it is what is throttled, and no monitor round trip is
  // made hundreds of times a second.
  void set_throttled(bool throttled) override {
    if (pid_ > 0 && throttled != throttled_) {
      ::kill(pid_, throttled ? SIGSTOP : SIGCONT);
    }
    throttled_ = throttled;
  }

  int take_snapshot(const REGISTRY& reg, const VM_RECORD& vm,
                    const std::string& snapshot, bool running,
                    std::string* error) override {
    return take_disk_snapshot(vm, first_medium(reg, vm, "hdd"), snapshot,
                              running ? qemu_monitor_path(vm) : "",
                              kQemuDiskDrive, error);
  }

  int restore_snapshot(const REGISTRY& reg, const VM_RECORD& vm,
                       const std::string& snapshot,
                       std::string* error) override {
    return restore_disk_snapshot(vm, first_medium(reg, vm, "hdd"), snapshot,
                                 error);
  }

  int delete_snapshot(const REGISTRY& reg, const VM_RECORD& vm,
                      const std::string& snapshot,
                      std::string* error) override {
    return delete_disk_snapshot(vm, first_medium(reg, vm, "hdd"), snapshot,
                                !state_has_session(vm.state), error);
  }

  void remove_snapshots(const VM_RECORD& vm) override {
    remove_disk_images(vm);
  }

 private:
  // A throttled QEMU runs for the command, and stops again after it.
  int command(const std::string& line) {
    if (pid_ <= 0) return -ESRCH;
    if (throttled_) ::kill(pid_, SIGCONT);
    int rc = monitor_once(machine_.monitor_socket, line, nullptr);
    if (throttled_) ::kill(pid_, SIGSTOP);
    return rc;
  }

  // keldrun renices the process VBox.log names, which on Linux is QEMU's
  // main thread alone; the virtual CPUs' threads take its value here, so
  // that the priority reaches the guest's work.
  void follow_priority() {
    double now = now_seconds();
    if (pid_ <= 0 || now < next_priority_check_) return;
    next_priority_check_ = now + 0.5;
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid_));
    if (errno != 0) return;
    std::string tasks = fmt("/proc/%d/task", pid_);
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
      int tid = static_cast<int>(to_int64(e->d_name, 0));
      if (tid <= 0 || tid == pid_) continue;
      errno = 0;
      int now_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
      if (errno == 0 && now_nice != nice) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
      }
    }
    closedir(dir);
  }

  void forget() {
    pid_ = 0;
    throttled_ = false;
    unlink(machine_.monitor_socket.c_str());
    unlink(machine_.facts_path.c_str());
  }

  QEMU_MACHINE machine_;
  std::string accelerator_;  // the VM log's line on KVM or TCG
  int pid_ = 0;
  bool throttled_ = false;  // stopped by SIGSTOP for the CPU cap
  double next_priority_check_ = 0;
  GUEST_CHANNEL channel_;
};

}  // namespace

std::string qemu_monitor_path(const VM_RECORD& vm) {
  std::string beside = dir_name(vm.settings_file) + "/qemu-monitor.sock";
  if (beside.size() <= kMaxSocketPath) return beside;
  return "/tmp/vboxsim-qemu-" + vm.uuid + ".sock";
}

int qemu_machine_of(const SIM_SETTINGS& settings, const REGISTRY& reg,
                    const VM_RECORD& vm, bool restored, QEMU_MACHINE* m,
                    std::string* error) {
  QEMU_MACHINE q;
  if (settings.qemu_image.empty()) {
    *error =
        "no guest image: the qemu_image setting (VBOXSIM_QEMU_IMAGE) names "
        "a directory with vmlinuz and initrd.img";
    return -EINVAL;
  }
  q.kernel = settings.qemu_image + "/vmlinuz";
  q.initrd = settings.qemu_image + "/initrd.img";
  for (const std::string& f : {q.kernel, q.initrd}) {
    if (!file_exists(f)) {
      *error = "no " + f + " (tools/qemuguest/build_image.sh makes it)";
      return -EINVAL;
    }
  }
  q.memory_mb = static_cast<int>(to_int64(setting(vm, "memory", "128"), 128));
  q.cpus = static_cast<int>(to_int64(setting(vm, "cpus", "1"), 1));
  q.disk = first_medium(reg, vm, "hdd");
  if (!q.disk.empty() && starts_with_hash_bang(q.disk)) {
    *error = "the disk " + q.disk +
             " is a script guest, not a VDI "
             "(tools/qemuguest/make_disk.sh makes one)";
    return -EINVAL;
  }
  // With snapshots the VM writes the newest image on the disk.
  if (!q.disk.empty()) {
    const std::string attached = q.disk;
    q.disk = boot_disk(vm, attached, &q.disk_format);
    // Refused rather than overlaid: the VM's writes belong to its task.
    std::string shared = q.disk == attached ? shared_image_reason(q.disk) : "";
    if (!shared.empty()) {
      *error = "the disk " + q.disk + " may be shared with other tasks (" +
               shared + "), and QEMU would write it: copy the image into " +
               "the slot";
      return -EPERM;
    }
  }
  q.floppy = first_medium(reg, vm, "fdd");
  struct stat st;
  if (!q.floppy.empty()) {
    if (stat(q.floppy.c_str(), &st) != 0) {
      *error = "cannot read the floppy image " + q.floppy;
      return -EINVAL;
    }
    q.floppy_bytes = st.st_size;
  }
  for (const auto& f : vm.shared_folders) {
    q.shares.push_back({f.name, f.host_path, f.readonly});
  }
  q.network = setting(vm, "nic1", "nat") != "none";
  for (const auto& rule : vm.forwards) {
    // name,protocol,host address,host port,guest address,guest port
    std::vector<std::string> p = split_commas(rule);
    QEMU_FORWARD fw;
    std::string proto = p.size() == 6 ? to_lower(p[1]) : "";
    if ((proto != "tcp" && proto != "udp") ||
        !port_number(p[3], &fw.host_port) ||
        !port_number(p[5], &fw.guest_port)) {
      *error = "bad NAT rule '" + rule + "'";
      return -EINVAL;
    }
    fw.udp = proto == "udp";
    q.forwards.push_back(fw);
  }
  q.monitor_socket = qemu_monitor_path(vm);
  q.console_path = console_path(vm);
  q.guest_log_path = guest_log_path(vm);
  q.guest_net_path = guest_net_path(vm);
  q.facts_path = vm_logs_dir(vm) + "/qemu-facts.txt";
  q.facts = {{"VBOXSIM_VM_NAME", vm.name},
             {"VBOXSIM_VM_UUID", vm.uuid},
             {"VBOXSIM_CPUS", fmt("%d", q.cpus)},
             {"VBOXSIM_MEMORY_MB", fmt("%d", q.memory_mb)},
             {"VBOXSIM_RESTORED", restored ? "1" : "0"}};
  std::vector<std::string> args;
  std::string facts;
  if (qemu_arguments(q, &args) != 0 || qemu_facts_text(q.facts, &facts) != 0) {
    *error = "the machine's settings do not make a QEMU machine";
    return -EINVAL;
  }
  *m = q;
  return 0;
}

int parse_ppm(const std::string& data, int* width, int* height,
              std::vector<uint8_t>* rgb) {
  // "P6", then width, height and maxval, each after white space, then one
  // white space character and the pixels.
  size_t at = 2;
  int64_t fields[3] = {0, 0, 0};
  if (!starts_with(data, "P6")) return -EINVAL;
  for (int64_t& f : fields) {
    size_t start = data.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos || start == at) return -EINVAL;
    size_t end = data.find_first_not_of("0123456789", start);
    if (end == std::string::npos || end == start || end - start > 6) {
      return -EINVAL;
    }
    f = to_int64(data.substr(start, end - start), 0);
    at = end;
  }
  if (fields[0] < 1 || fields[1] < 1 || fields[2] != 255 || at >= data.size() ||
      !isspace(static_cast<unsigned char>(data[at]))) {
    return -EINVAL;
  }
  int64_t pixels = static_cast<int64_t>(data.size() - at - 1);
  if (pixels != fields[0] * fields[1] * 3) return -EINVAL;
  *width = static_cast<int>(fields[0]);
  *height = static_cast<int>(fields[1]);
  rgb->assign(data.begin() + static_cast<std::ptrdiff_t>(at + 1), data.end());
  return 0;
}

std::unique_ptr<GUEST_BACKEND> make_qemu_backend() {
  return std::make_unique<QEMU_BACKEND>();
}

}  // namespace vboxsim
