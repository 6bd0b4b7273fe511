// A VM as a QEMU machine: the record the simulator fills from a VM's
// settings, the argument vector of qemu-system-x86_64 built from it, and the
// launch. The guest image (tools/qemuguest) reads the facts file through the
// firmware config, writes its log to the second serial port and its
// traffic to the third, and mounts each share by its name.
#ifndef KELDRUN_TOOLS_VBOXSIM_QEMU_MACHINE_H_
#define KELDRUN_TOOLS_VBOXSIM_QEMU_MACHINE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace vboxsim {

struct QEMU_SHARE {
  std::string name;       // mount tag in the guest: the shared folder's name
  std::string host_path;  // directory on the host
  bool read_only = false;
};

struct QEMU_FORWARD {
  bool udp = false;    // tcp otherwise
  int host_port = 0;   // on 127.0.0.1 only
  int guest_port = 0;  // on the guest's address
};

// One NAME=VALUE line the guest exports to its program.
struct QEMU_FACT {
  std::string name;
  std::string value;
};

struct QEMU_MACHINE {
  std::string program = "qemu-system-x86_64";  // found through PATH
  bool kvm = false;     // KVM first, QEMU's emulated CPU (TCG) if it fails
  int memory_mb = 256;  // guest RAM in MB
  int cpus = 1;         // virtual CPUs
  std::string kernel;   // the guest image's vmlinuz
  std::string initrd;   // its initrd.img
  std::string append = "console=ttyS0 quiet";  // kernel command line
  std::string disk;                // the VM's disk as VDI, "" for none
  std::string disk_format;         // "qcow2" when `disk` is an overlay
  std::string floppy;              // raw floppy image, "" for none
  int64_t floppy_bytes = 0;        // bytes of it the guest copies; the launch
                                   // sets it from the file when 0
  std::vector<QEMU_SHARE> shares;  // over 9p, one device each
  bool network = true;             // a NAT card, netdev "net0"
  std::vector<QEMU_FORWARD> forwards;  // NAT port forwards
  std::string monitor_socket;          // human monitor's UNIX socket
  std::string console_path;            // first serial port, to a file
  std::string guest_log_path;          // second serial port, appended
  std::string guest_net_path;          // third serial port, appended: the
                                       // guest's "rx N"/"tx N" lines
  std::string facts_path;              // file the launch writes the facts to
  std::vector<QEMU_FACT> facts;        // the guest program's environment
};

// Whether QEMU should try KVM: not when `accel` (the qemu_accel setting)
// is "tcg", nor when /dev/kvm does not open or makes no VM, nor, unless
// `accel` is "kvm", when the host's KVM is a PVM one (no processor
// virtualisation under it), where a stock guest kernel stalls at its
// boot. `why` then says which.
bool qemu_wants_kvm(const std::string& accel, std::string* why);
// The same decision from what was found: `device` is "" when /dev/kvm made
// a VM, else why not; `pvm_only` when the KVM modules are PVM's alone.
bool kvm_decision(const std::string& accel, const std::string& device,
                  bool pvm_only, std::string* why);

// The netdev id that set_link names.
extern const char kQemuNetdev[];
// The disk drive's id, which the monitor's block commands name.
extern const char kQemuDiskDrive[];

// The arguments after the program name. Returns 0, or -EINVAL when a field
// is out of range or missing (no kernel, initrd, monitor socket or console;
// a share name that is empty or holds '/'; a port outside 1-65535; a
// floppy without its size; a disk format other than "", vdi or qcow2).
int qemu_arguments(const QEMU_MACHINE& m, std::vector<std::string>* args);

// The facts file's text: one NAME=VALUE line each. Returns 0, or -EINVAL
// for a name that is not upper case letters, digits and '_', or a value
// with a line break (it would smuggle in a line of its own).
int qemu_facts_text(const std::vector<QEMU_FACT>& facts, std::string* text);

// Writes the facts file and starts the program with the arguments, its
// standard input from /dev/null and its output appended to `output_path`,
// in a process group of its own. With `die_with_parent` it is killed when
// the caller ends. Returns 0 with *pid set, or a negative error number
// (the one of exec when the program cannot be run, of stat when the floppy
// is missing).
int launch_qemu(const QEMU_MACHINE& m, const std::string& output_path,
                bool die_with_parent, int* pid);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_QEMU_MACHINE_H_
