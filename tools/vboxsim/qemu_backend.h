// The qemu backend: each VM is a QEMU machine running the project's guest
// image (tools/qemuguest), with the VM's disk, floppy, shared folders and
// NAT rules. Pause, the power button, the screen and the cable go through
// QEMU's monitor. A saved state is the disk alone: QEMU cannot save a
// machine with a 9p share mounted, so a restored VM boots again from its
// disk; a snapshot is the disk's alone too (qemu_disks.h).
#ifndef KELDRUN_TOOLS_VBOXSIM_QEMU_BACKEND_H_
#define KELDRUN_TOOLS_VBOXSIM_QEMU_BACKEND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/qemu_machine.h"
#include "tools/vboxsim/registry.h"

namespace vboxsim {

// The monitor socket of `vm`'s machine. Beside its settings file when the
// path fits a socket address, else in /tmp under the VM's UUID.
std::string qemu_monitor_path(const VM_RECORD& vm);

// The machine for `vm`: the image from `settings`, the VM's memory, CPUs,
// first disk and floppy, its shared folders and the NAT rules of NIC 1
// (host address ignored: forwards listen on 127.0.0.1 only). Returns 0,
// or -EINVAL with `error` saying what is missing or malformed.
int qemu_machine_of(const SIM_SETTINGS& settings, const REGISTRY& reg,
                    const VM_RECORD& vm, bool restored, QEMU_MACHINE* m,
                    std::string* error);

// Reads a binary PPM (P6, maxval 255) as QEMU's screendump writes it.
// Returns 0, or -EINVAL for anything else or a short file.
int parse_ppm(const std::string& data, int* width, int* height,
              std::vector<uint8_t>* rgb);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_QEMU_BACKEND_H_
