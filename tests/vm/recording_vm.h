// A controller for tests: every operation the VBoxManage controller would
// implement is recorded by name and answers with a scripted result, so the
// base's sequences can be checked without VirtualBox.
#ifndef KELDRUN_TESTS_VM_RECORDING_VM_H_
#define KELDRUN_TESTS_VM_RECORDING_VM_H_

#include <cstdint>
#include <string>

#include "vm/vbox_base.h"

// The results the recording controller gives.
struct VM_SCRIPT {
  int query_result = 0;  // query_vm_registration
  bool disk_registered = false;
  int register_result = 0;
  int remove_result = 0;
  int build_result = 0;
  bool up_when_polled = false;  // poll_vm sets is_up to this
  int power_off_result = 0;
  int restore_result = 0;
  int start_result = 0;
  int32_t exit_code = 0;  // read_vm_exit_code
};

class RECORDING_VM : public VBOX_BASE {
 public:
  VM_SCRIPT script;
  std::string calls;  // the operations called, separated by blanks

  int prepare_host_environment() override { return note("prepare", 0); }
  int build_vm() override { return note("build_vm", script.build_result); }
  int register_existing_vm() override {
    return note("register_existing_vm", script.register_result);
  }
  int unregister_vm(bool delete_media) override {
    return note(delete_media ? "unregister_vm(true)" : "unregister_vm(false)",
                0);
  }
  int remove_stale_vm() override {
    vm_instance_name = "uuid-of-stale-vm";
    return note("remove_stale_vm", script.remove_result);
  }
  int poll_vm(bool log_state_changes) override {
    is_up = script.up_when_polled;
    return note(log_state_changes ? "poll_vm(true)" : "poll_vm(false)", 0);
  }
  int start_vm() override { return note("start_vm", script.start_result); }
  int save_vm_state() override { return note("save_vm_state", 0); }
  int power_off_vm() override {
    return note("power_off_vm", script.power_off_result);
  }
  int pause_vm() override { return note("pause_vm", 0); }
  int resume_vm() override { return note("resume_vm", 0); }
  int take_screenshot() override { return note("take_screenshot", 0); }
  int take_checkpoint_snapshot(double) override {
    return note("take_checkpoint_snapshot", 0);
  }
  int prune_snapshots(bool) override { return note("prune_snapshots", 0); }
  int restore_checkpoint_snapshot() override {
    return note("restore_checkpoint_snapshot", script.restore_result);
  }
  void status_report_hook() override { note("status_report_hook", 0); }
  int query_vm_registration() override {
    return note("query_vm_registration", script.query_result);
  }
  bool host_is_ready(std::string&) override {
    return note("host_is_ready", 1) != 0;
  }
  bool disk_is_registered() override {
    note("disk_is_registered", 0);
    return script.disk_registered;
  }
  bool rdp_extpack_installed() override {
    return note("rdp_extpack_installed", 0) != 0;
  }
  int find_guest_additions_image(std::string&) override {
    return note("find_guest_additions_image", -161);
  }
  int find_default_bridge_interface(std::string&) override {
    return note("find_default_bridge_interface", -161);
  }
  int read_bytes_sent(double&) override { return note("read_bytes_sent", 0); }
  int read_bytes_received(double&) override {
    return note("read_bytes_received", 0);
  }
  int read_vm_process_id() override { return note("read_vm_process_id", 0); }
  int read_vm_exit_code(int32_t& code) override {
    code = script.exit_code;
    return note("read_vm_exit_code", 0);
  }
  double read_vm_cpu_time() override {
    note("read_vm_cpu_time", 0);
    return peak_cpu_time;
  }
  int set_network_enabled(bool) override {
    return note("set_network_enabled", 0);
  }
  int set_cpu_cap(int32_t) override { return note("set_cpu_cap", 0); }
  int set_network_cap(int32_t) override { return note("set_network_cap", 0); }
  int lower_vm_priority() override { return note("lower_vm_priority", 0); }
  int restore_vm_priority() override { return note("restore_vm_priority", 0); }

 private:
  int note(const char* name, int result) {
    if (!calls.empty()) calls += " ";
    calls += name;
    return result;
  }
};

#endif  // KELDRUN_TESTS_VM_RECORDING_VM_H_
