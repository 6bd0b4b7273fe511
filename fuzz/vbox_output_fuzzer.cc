// Feeds arbitrary bytes, as the output of a VBoxManage command, to every
// reader of such output: the result code, --version, list hostinfo, list
// extpacks, list bridgedifs, list systemproperties, showvminfo
// --machinereadable, showhdinfo, snapshot list and debugvm statistics.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/vbm_popen.h"
#include "vm/vboxmanage/host_environment.h"
#include "vm/vboxmanage/registration.h"
#include "vm/vboxmanage/run_control.h"
#include "vm/vboxmanage/snapshots.h"
#include "vm/vboxmanage/throttles.h"
#include "vm/vboxmanage/vbox_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  result_code_of(output);

  int32_t version[3] = {0, 0, 0};
  if (parse_version_output(output, version)) {
    // The controller compares the version it formats from these numbers.
    vboxmanage::VBOX_VM vm;
    vm.detected_version = std::to_string(version[0]) + "." +
                          std::to_string(version[1]) + "." +
                          std::to_string(version[2]);
    vm.hypervisor_version_above(7, 2, 5);
  }

  std::string message;
  read_host_info(output, message);
  extpacks_offer_rdp(output);
  std::string value;
  read_labelled_value(output, INTERFACE_NAME_LABEL, value);
  read_labelled_value(output, GUEST_ADDITIONS_LABEL, value);

  std::string state;
  if (vboxmanage::read_vm_state(output, state)) {
    vboxmanage::vm_state_flags(state);
  }
  std::string uuid;
  vboxmanage::read_medium_user(output, uuid);
  vboxmanage::stale_snapshot_ids(output, false);
  vboxmanage::stale_snapshot_ids(output, true);
  vboxmanage::sum_statistics_counters(output);
  return 0;
}
