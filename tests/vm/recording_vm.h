// A controller for tests: every operation the VBoxManage controller would
// implement is recorded by name and answers with a scripted result, so the
// base's sequences can be checked without VirtualBox.
#ifndef KELDRUN_TESTS_VM_RECORDING_VM_H_
#define KELDRUN_TESTS_VM_RECORDING_VM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vm/vbox_base.h"

// The results the recording controller gives.
struct VM_SCRIPT {
  int query_result = 0;  // query_vm_registration
  // Results of query_vm_registration in turn, before query_result.
  std::vector<int> query_results;
  bool disk_registered = false;
  int register_result = 0;
  int remove_result = 0;
  int build_result = 0;
  bool up_when_polled = false;  // poll_vm sets is_up to this
  int power_off_result = 0;
  int restore_result = 0;
  int start_result = 0;
  int32_t exit_code = 0;  // read_vm_exit_code
  // Results by operation name (as recorded in `calls`, without the
  // argument); they take precedence over the fields above.
  std::map<std::string, int> results;
  // States poll_vm reports in turn; the last one repeats. When empty,
  // poll_vm sets is_up to up_when_polled and leaves the other flags.
  struct POLL_STATE {
    bool is_up = false;
    bool is_paused = false;
    bool is_restoring = false;
    bool has_crashed = false;
  };
  std::vector<POLL_STATE> poll_states;
  double cpu_time = 0;        // read_vm_cpu_time
  double bytes_sent = 0;      // read_bytes_sent
  double bytes_received = 0;  // read_bytes_received
  bool host_ready = true;     // host_is_ready
  std::string host_message;   // host_is_ready's reason when not
  // Signature searches in the VM log, by detector name without the
  // "vm_log_shows_" prefix ("accel_disabled", "guest_out_of_memory", ...).
  std::map<std::string, bool> log_shows;
  // Called after each operation is recorded, with its name; lets a test
  // change the world at a chosen moment (a client message, a trigger file).
  std::function<void(const std::string&)> on_call;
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
    if (script.poll_states.empty()) {
      is_up = script.up_when_polled;
    } else {
      const VM_SCRIPT::POLL_STATE& state = next_poll_state();
      is_up = state.is_up;
      is_paused = state.is_paused;
      is_restoring = state.is_restoring;
      has_crashed = state.has_crashed;
    }
    polls++;
    return note(log_state_changes ? "poll_vm(true)" : "poll_vm(false)", 0);
  }
  size_t polls = 0;  // poll_vm calls so far
  int start_vm() override { return change("start_vm", script.start_result); }
  int save_vm_state() override { return change("save_vm_state", 0); }
  int power_off_vm() override {
    return change("power_off_vm", script.power_off_result);
  }
  int pause_vm() override {
    int r = change("pause_vm", 0);
    if (r == 0) is_paused = true;
    return r;
  }
  int resume_vm() override {
    int r = change("resume_vm", 0);
    if (r == 0) is_paused = false;
    return r;
  }
  int take_screenshot() override { return note("take_screenshot", 0); }
  int take_checkpoint_snapshot(double) override {
    return change("take_checkpoint_snapshot", 0);
  }
  int prune_snapshots(bool) override { return change("prune_snapshots", 0); }
  int restore_checkpoint_snapshot() override {
    return change("restore_checkpoint_snapshot", script.restore_result);
  }
  void status_report_hook() override { note("status_report_hook", 0); }
  int query_vm_registration() override {
    int r = script.query_result;
    if (!script.query_results.empty()) {
      r = script.query_results.front();
      script.query_results.erase(script.query_results.begin());
    }
    return note("query_vm_registration", r);
  }
  bool host_is_ready(std::string& message) override {
    note("host_is_ready", 0);
    if (!script.host_ready) message = script.host_message;
    return script.host_ready;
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
  int read_bytes_sent(double& total) override {
    int r = note("read_bytes_sent", 0);
    if (r == 0) total = script.bytes_sent;
    return r;
  }
  int read_bytes_received(double& total) override {
    int r = note("read_bytes_received", 0);
    if (r == 0) total = script.bytes_received;
    return r;
  }
  int read_vm_process_id() override { return note("read_vm_process_id", 0); }
  int read_vm_exit_code(int32_t& code) override {
    code = script.exit_code;
    return note("read_vm_exit_code", 0);
  }
  double read_vm_cpu_time() override {
    note("read_vm_cpu_time", 0);
    return script.cpu_time ? script.cpu_time : peak_cpu_time;
  }
  int set_network_enabled(bool enabled) override {
    int r = change(
        enabled ? "set_network_enabled(true)" : "set_network_enabled(false)",
        0);
    if (r == 0) network_cut = !enabled;
    return r;
  }
  int set_cpu_cap(int32_t percent) override {
    return change(("set_cpu_cap(" + std::to_string(percent) + ")").c_str(), 0);
  }
  int set_network_cap(int32_t kilobytes) override {
    return change(
        ("set_network_cap(" + std::to_string(kilobytes) + ")").c_str(), 0);
  }
  int lower_vm_priority() override { return note("lower_vm_priority", 0); }
  int restore_vm_priority() override { return note("restore_vm_priority", 0); }

 protected:
  // The state the next poll_vm reports from poll_states (not empty).
  const VM_SCRIPT::POLL_STATE& next_poll_state() const {
    size_t last = script.poll_states.size() - 1;
    return script.poll_states[polls < last ? polls : last];
  }
  // True when the next poll_vm would change a flag it sets: what the VM log
  // of this scenario would announce.
  bool scenario_changes_state() const {
    if (script.poll_states.empty()) return is_up != script.up_when_polled;
    const VM_SCRIPT::POLL_STATE& state = next_poll_state();
    return is_up != state.is_up || is_paused != state.is_paused ||
           is_restoring != state.is_restoring ||
           has_crashed != state.has_crashed;
  }
  // note() for an operation that changes the VM, as the real controller's
  // do: the next pass asks for the state.
  int change(const char* name, int result) {
    vm_state_may_have_changed = true;
    return note(name, result);
  }
  // Records `name` and answers with its scripted result, looked up by the
  // name without its argument.
  int note(const char* name, int result) {
    if (!calls.empty()) calls += " ";
    calls += name;
    std::string key(name);
    size_t paren = key.find('(');
    if (paren != std::string::npos) key.resize(paren);
    auto it = script.results.find(key);
    if (it != script.results.end()) result = it->second;
    if (script.on_call) script.on_call(name);
    return result;
  }
  bool shows(const char* detector) {
    auto it = script.log_shows.find(detector);
    return it != script.log_shows.end() && it->second;
  }
};

// For the driver's tests: the diagnostics report and the VM log searches
// are recorded or scripted too, so no log file is read.
class SCRIPTED_VM : public RECORDING_VM {
 public:
  // The scenario stands for the log: it shows a state change only when the
  // next poll would report one.
  void dump_guest_log_lines() override {
    if (scenario_changes_state()) vm_state_may_have_changed = true;
  }
  void dump_hypervisor_diagnostics(bool with_logs) override {
    note(with_logs ? "dump_hypervisor_diagnostics(true)"
                   : "dump_hypervisor_diagnostics(false)",
         0);
  }
  bool vm_log_shows_accel_disabled() override {
    return shows("accel_disabled");
  }
  bool vm_log_shows_accel_locked() override { return shows("accel_locked"); }
  bool vm_log_shows_accel_unsupported() override {
    return shows("accel_unsupported");
  }
  bool vm_log_shows_power_up_failure() override {
    return shows("power_up_failure");
  }
  bool vm_log_shows_host_out_of_memory() override {
    return shows("host_out_of_memory");
  }
  bool vm_log_shows_guest_out_of_memory() override {
    return shows("guest_out_of_memory");
  }
};

#endif  // KELDRUN_TESTS_VM_RECORDING_VM_H_
