#include "tools/vboxsim/qemu_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef __linux__
#include <linux/kvm.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tools/simshared/spawn.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

const char kQemuNetdev[] = "net0";
const char kQemuDiskDrive[] = "disk0";

namespace {

// QEMU splits option values at commas; a doubled comma is a literal one.
// Without this a path could add options of its own.
std::string opt(const std::string& value) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

bool valid_port(int port) { return port >= 1 && port <= 65535; }

bool valid_fact_name(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string netdev(const QEMU_MACHINE& m) {
  // restrict=on: the guest reaches nothing outside; only the forwards
  // reach in, and only from this host.
  std::string s = fmt("user,id=%s,restrict=on", kQemuNetdev);
  for (const auto& f : m.forwards) {
    s += fmt(",hostfwd=%s:127.0.0.1:%d-:%d", f.udp ? "udp" : "tcp", f.host_port,
             f.guest_port);
  }
  return s;
}

}  // namespace

bool kvm_decision(const std::string& accel, const std::string& device,
                  bool pvm_only, std::string* why) {
  if (accel == "tcg") {
    *why = "the qemu_accel setting is tcg";
  } else if (!device.empty()) {
    *why = device;
  } else if (pvm_only && accel != "kvm") {
    *why =
        "this host's KVM is PVM (module kvm_pvm), which boots only guest "
        "kernels built for it";
  } else {
    why->clear();
    return true;
  }
  return false;
}

namespace {

// "" when /dev/kvm opens and makes a VM, else why not.
std::string kvm_device_refusal() {
#ifdef __linux__
  // The CPU flags may hide vmx inside a VM whose KVM works all the same:
  // only making a VM tells.
  int fd = open("/dev/kvm", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fmt("/dev/kvm: %s", strerror(errno));
  int vm = ioctl(fd, KVM_CREATE_VM, 0);
  int err = errno;
  close(fd);
  if (vm < 0) return fmt("/dev/kvm makes no VM: %s", strerror(err));
  close(vm);
  return "";
#else
  return "no KVM on this system";
#endif
}

bool module_loaded(const char* name) {
  struct stat st;
  std::string dir = std::string("/sys/module/") + name;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool qemu_wants_kvm(const std::string& accel, std::string* why) {
  if (accel == "tcg") return kvm_decision(accel, "", false, why);
  bool pvm_only = module_loaded("kvm_pvm") && !module_loaded("kvm_intel") &&
                  !module_loaded("kvm_amd");
  return kvm_decision(accel, kvm_device_refusal(), pvm_only, why);
}

int qemu_arguments(const QEMU_MACHINE& m, std::vector<std::string>* args) {
  if (m.memory_mb < 16 || m.cpus < 1 || m.cpus > 64 || m.kernel.empty() ||
      m.initrd.empty() || m.monitor_socket.empty() || m.console_path.empty()) {
    return -EINVAL;
  }
  for (const auto& s : m.shares) {
    if (s.name.empty() || s.name.find('/') != std::string::npos ||
        s.host_path.empty()) {
      return -EINVAL;
    }
  }
  for (const auto& f : m.forwards) {
    if (!valid_port(f.host_port) || !valid_port(f.guest_port)) return -EINVAL;
  }
  if (!m.floppy.empty() && m.floppy_bytes <= 0) return -EINVAL;
  const std::string format = m.disk_format.empty() ? "vdi" : m.disk_format;
  if (format != "vdi" && format != "qcow2") return -EINVAL;
  std::vector<std::string> a = {
      // Only what is named here: no default NIC, drives or user config.
      "-nodefaults", "-no-user-config", "-no-reboot", "-display", "none",
      "-vga", "std",
      // QEMU falls back to the next accelerator by itself.
      "-accel", m.kvm ? "kvm" : "tcg",
      // The guest may not make QEMU run programs or gain privileges.
      "-sandbox", "on,obsolete=deny,elevateprivileges=deny,spawn=deny", "-m",
      fmt("%d", m.memory_mb), "-smp", fmt("%d", m.cpus), "-kernel", m.kernel,
      "-initrd", m.initrd, "-append", m.append, "-chardev",
      "socket,id=mon,server=on,wait=off,path=" + opt(m.monitor_socket), "-mon",
      "chardev=mon,mode=readline", "-chardev",
      "file,id=console,path=" + opt(m.console_path), "-serial",
      "chardev:console"};
  if (m.kvm) a.insert(a.end(), {"-accel", "tcg"});
  if (!m.guest_log_path.empty()) {
    a.insert(
        a.end(),
        {"-chardev", "file,id=guestlog,append=on,path=" + opt(m.guest_log_path),
         "-serial", "chardev:guestlog"});
  }
  if (!m.guest_net_path.empty()) {
    // The guest finds its ports by their order.
    if (m.guest_log_path.empty()) a.insert(a.end(), {"-serial", "null"});
    a.insert(
        a.end(),
        {"-chardev", "file,id=guestnet,append=on,path=" + opt(m.guest_net_path),
         "-serial", "chardev:guestnet"});
  }
  if (!m.disk.empty()) {
    a.insert(a.end(), {"-drive", fmt("if=virtio,id=%s,format=%s,file=",
                                     kQemuDiskDrive, format.c_str()) +
                                     opt(m.disk)});
  }
  if (!m.floppy.empty()) {
    // The guest's drive is a whole disk's size whatever the image's, so
    // it is told how many bytes are the image; without the marker it
    // does not probe the drive at all, which would cost it seconds.
    a.insert(a.end(),
             {"-drive", "if=floppy,format=raw,file=" + opt(m.floppy), "-fw_cfg",
              fmt("name=opt/guest/floppy,string=%lld",
                  static_cast<long long>(m.floppy_bytes))});
  }
  for (size_t i = 0; i < m.shares.size(); ++i) {
    const QEMU_SHARE& s = m.shares[i];
    std::string id = fmt("share%zu", i);
    // The guest's owners, modes, device nodes and links live in extended
    // attributes; on the host its files are plain ones of QEMU's user with
    // private modes, so no set-id program or device node can be planted in
    // the slot.
    a.insert(
        a.end(),
        {"-fsdev",
         "local,security_model=mapped-xattr,id=" + id +
             (s.read_only ? ",readonly=on" : "") + ",path=" + opt(s.host_path),
         "-device", "virtio-9p-pci,fsdev=" + id + ",mount_tag=" + opt(s.name)});
  }
  if (m.network) {
    a.insert(a.end(), {"-netdev", netdev(m), "-device",
                       fmt("virtio-net-pci,netdev=%s", kQemuNetdev)});
  }
  if (!m.facts_path.empty()) {
    a.insert(a.end(),
             {"-fw_cfg", "name=opt/guest/env,file=" + opt(m.facts_path)});
  }
  *args = a;
  return 0;
}

int qemu_facts_text(const std::vector<QEMU_FACT>& facts, std::string* text) {
  std::string out;
  for (const auto& f : facts) {
    if (!valid_fact_name(f.name) ||
        f.value.find_first_of("\n\r") != std::string::npos) {
      return -EINVAL;
    }
    out += f.name + "=" + f.value + "\n";
  }
  *text = out;
  return 0;
}

int launch_qemu(const QEMU_MACHINE& machine, const std::string& output_path,
                bool die_with_parent, int* pid) {
  QEMU_MACHINE m = machine;
  if (!m.floppy.empty() && m.floppy_bytes == 0) {
    struct stat st;
    if (stat(m.floppy.c_str(), &st) != 0) return -errno;
    m.floppy_bytes = st.st_size;
  }
  std::vector<std::string> args;
  int rc = qemu_arguments(m, &args);
  if (rc != 0) return rc;
  if (!m.facts_path.empty()) {
    std::string text;
    rc = qemu_facts_text(m.facts, &text);
    if (rc == 0) rc = write_file_atomic(m.facts_path, text);
    if (rc != 0) return rc;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(m.program.c_str()));
  for (auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);

  // What the child sets up between fork and exec (async-signal-safe calls
  // only). Its own process group lets the caller signal QEMU and whatever
  // it starts at once.
  struct QEMU_CHILD {
    const char* output_path;  // standard output and error go here
    bool die_with_parent;     // killed when the VM process ends
  };
  auto setup = [](void* context) -> int {
    const QEMU_CHILD* c = static_cast<const QEMU_CHILD*>(context);
    setpgid(0, 0);
#ifdef __linux__
    if (c->die_with_parent) prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    int in = open("/dev/null", O_RDONLY);
    int out = open(c->output_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    return 0;
  };
  QEMU_CHILD child{output_path.c_str(), die_with_parent};
  pid_t started = 0;
  simshared::SPAWN_STEP failed = simshared::SPAWN_STEP::kNone;
  rc = simshared::spawn_program(argv.data(), setup, &child, &started, &failed);
  if (rc != 0) return rc;
  *pid = started;
  return 0;
}

}  // namespace vboxsim
