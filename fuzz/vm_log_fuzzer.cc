// Writes arbitrary bytes as the VM log (VBox.log) and lets the controller
// read it as it does: the VM process id, the guest's log lines (twice, so
// the second pass starts from a stamp) and the failure signatures of the
// log's tail.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_slot.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

constexpr char kVmName[] = "orvik_0123456789abcdef";
const std::string kLogs = std::string(kVmName) + "/Logs";
const std::string kLog = kLogs + "/VBox.log";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_fuzz_slot(argc, argv);
  if (mkdir(kVmName, 0700) != 0 || mkdir(kLogs.c_str(), 0700) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_slot_file(kLog.c_str(), data, size);
  vboxmanage::VBOX_VM vm;
  vm.vm_base_name = kVmName;
  vm.read_vm_process_id();
  vm.dump_guest_log_lines();
  vm.dump_guest_log_lines();
  vm.read_vm_log(vm.vm_log_tail, true, 8192);
  vm.vm_log_shows_accel_disabled();
  vm.vm_log_shows_accel_locked();
  vm.vm_log_shows_accel_unsupported();
  vm.vm_log_shows_power_up_failure();
  vm.vm_log_shows_host_out_of_memory();
  vm.vm_log_shows_guest_out_of_memory();
  return 0;
}
