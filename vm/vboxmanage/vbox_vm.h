// The VM controller that reaches VirtualBox through VBoxManage: every
// command goes through vbm_popen (vm/vbm_popen.h). The only controller class
// that is instantiated; the driver makes one with new and keeps it to the
// end. Adds no data members. The bodies live in one source file per area
// under vm/vboxmanage/; the contracts are those of vm/vbox_base.h.
#ifndef KELDRUN_VM_VBOXMANAGE_VBOX_VM_H_
#define KELDRUN_VM_VBOXMANAGE_VBOX_VM_H_

#include <cstdint>
#include <string>

#include "vm/vbox_base.h"

namespace vboxmanage {

class VBOX_VM : public VBOX_BASE {
 public:
  // In the order of the virtual table.
  int prepare_host_environment() override;
  int build_vm() override;
  int register_existing_vm() override;
  int unregister_vm(bool delete_media) override;
  int remove_stale_vm() override;
  int poll_vm(bool log_state_changes) override;
  int start_vm() override;
  int save_vm_state() override;
  int power_off_vm() override;
  int pause_vm() override;
  int resume_vm() override;
  int take_screenshot() override;
  int take_checkpoint_snapshot(double elapsed_seconds) override;
  int prune_snapshots(bool delete_current) override;
  int restore_checkpoint_snapshot() override;

  // VirtualBox keeps no extra status worth reporting.
  void status_report_hook() override {}

  int query_vm_registration() override;
  bool host_is_ready(std::string& message) override;
  bool disk_is_registered() override;
  bool rdp_extpack_installed() override;
  int find_guest_additions_image(std::string& path) override;
  int find_default_bridge_interface(std::string& name) override;
  int read_bytes_sent(double& total) override;
  int read_bytes_received(double& total) override;
  int read_vm_process_id() override;
  int read_vm_exit_code(int32_t& code) override;
  double read_vm_cpu_time() override;
  int set_network_enabled(bool enabled) override;
  int set_cpu_cap(int32_t percent) override;
  int set_network_cap(int32_t kilobytes_per_second) override;
  int lower_vm_priority() override;
  int restore_vm_priority() override;
};

}  // namespace vboxmanage

#endif  // KELDRUN_VM_VBOXMANAGE_VBOX_VM_H_
