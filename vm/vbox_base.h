// The VM controller: the job description plus the VM's names, the host facts
// and the VM state flags, and every VM operation as a virtual function. The
// base implements what needs no knowledge of how VirtualBox is reached; the
// VBoxManage controller (vm/vboxmanage/vbox_vm.h) implements the rest. Used
// from the driver's thread only; no operation throws.
//
// The virtual functions are the controller's interface, and its virtual
// table is fixed: they stand in the table's order, which the VBoxManage
// controller and the test controllers follow. Do not add, remove or reorder
// one; a new operation is a non-virtual member built on the virtual ones,
// as remove_half_built_vm and start_shows_driver_missing are.
//
// What the controller may know: the job, the members below, the working
// directory (the slot) and the command runner of vm/. Everything of the
// client (its init data, whether it wants the task to stop) comes from the
// caller through init_data, client_wants_stop and the runner's cut-short
// check (set_command_cut_short, vm/vbm_popen.h); the controller reads no
// state of the client runtime, so it can be driven and tested on its own.
#ifndef KELDRUN_VM_VBOX_BASE_H_
#define KELDRUN_VM_VBOX_BASE_H_

#include <cstdint>
#include <string>

#include "initdata/init_data.h"
#include "job/vbox_job.h"
#include "vm/vm_log_reader.h"

namespace floppy {
class FLOPPY_CHANNEL;
}

// What bring_up_vm gives when the VM environment needs cleaning up: the
// task is to be retried later.
constexpr int RESULT_RETRY_LATER = -1000;
// What bring_up_vm gives when client_wants_stop says so before the start.
constexpr int RESULT_CLIENT_STOP = -1002;

// The most of VBox.log one read takes: a guest's burst of lines passes whole
// up to this, a longer one loses its oldest lines.
constexpr size_t kVmLogBytesPerRead = 1 << 20;

// What init_data shows until the caller sets it: a client that told nothing.
extern const INIT_DATA kNoInitData;

class VBOX_BASE : public VBOX_JOB {
 public:
  // Every member is public: the driver fills them in before the calls.
  std::string vbox_home_dir;        // VBOX_USER_HOME; prepare_host_environment
  std::string scratch_dir;          // project dir + "/scratch"; "" without one
  std::string guest_additions_iso;  // full path, empty when none was found
  std::string detected_version;     // "major.minor.release" or "Unknown"
  std::string version_banner;       // the interface line the driver logs
  // Owned; made by build_vm when enable_floppyio is set, deleted by the
  // destructor. Null otherwise.
  floppy::FLOPPY_CHANNEL* floppy_channel = nullptr;
  // The last successful floppy read; a failed read hands it out again.
  std::string last_floppy_message;
  // VBox.log's last 8192 bytes, and all of the bytes the last read found
  // new; read by dump_guest_log_lines (so by every poll_vm).
  std::string vm_log_tail;
  LOG_CURSOR vm_log_cursor;  // how far VBox.log has been read
  // start_confirmed when the cursor was last reset: a confirmed start's
  // log is read from its beginning.
  bool vm_log_cursor_confirmed = false;
  // Something may have changed the VM's state since the driver last asked
  // VirtualBox: a command that changes the VM, a state-change line of its
  // log, or log bytes left unread. The driver clears it as it polls.
  bool vm_state_may_have_changed = true;
  // Hours, minutes, seconds and fraction of the newest guest log line
  // already copied into the program log; back to 0 when start_vm confirms
  // a start.
  int32_t last_guest_log_stamp[4] = {0, 0, 0, 0};
  std::string vm_base_name;         // "orvik_" + 16 hex digits; driver
  std::string vm_base_description;  // result name or "standalone"; driver
  std::string vm_instance_name;     // name or UUID every command addresses
  std::string cpu_count_text;       // virtual CPUs as decimal text; driver
  std::string disk_file;            // disk image, relative to the slot
  std::string iso_file;             // contextualisation ISO image
  std::string cache_file;           // cache disk image
  std::string floppy_file;          // floppy image
  double peak_cpu_time = 0;         // seconds; highest VM CPU time seen
  bool is_paused = false;           // pause_vm, resume_vm, poll_vm
  bool network_cut = false;         // cable unplugged by set_network_enabled
  bool is_up = false;               // VM in a live state; poll_vm
  bool is_saving = false;           // VM saving its state; poll_vm
  bool is_restoring = false;        // VM restoring its state; poll_vm
  bool has_crashed = false;         // seen aborted or in guru meditation
  // In guru meditation: not up, but the VM process keeps the session until
  // it is powered off; poll_vm.
  bool is_stuck = false;
  bool start_confirmed = false;          // start_vm saw the VM's process id
  bool stop_after_registration = false;  // --register_only was given
  int32_t remote_desktop_port = 0;       // host port of the remote desktop
  bool run_headless = true;              // start without a window
  int32_t vm_process_id = 0;             // VM process; 0 while unknown
  // The client's init data as the caller keeps it, read where it is used,
  // so a reload by the caller is seen. Never null.
  const INIT_DATA* init_data = &kNoInitData;
  // Asked by bring_up_vm just before the start: true when the client has
  // asked the task to quit or has gone away. Null: never.
  bool (*client_wants_stop)() = nullptr;

  VBOX_BASE() = default;
  VBOX_BASE(const VBOX_BASE&) = delete;
  VBOX_BASE& operator=(const VBOX_BASE&) = delete;

  // Deletes floppy_channel.
  virtual ~VBOX_BASE();

  // Results are 0 or a negative error number (a VirtualBox result code
  // passes through as a negative value) unless stated otherwise.
  virtual int prepare_host_environment() = 0;
  virtual int build_vm() = 0;
  virtual int register_existing_vm() = 0;
  virtual int unregister_vm(bool delete_media) = 0;  // always 0
  virtual int remove_stale_vm() = 0;
  // 0, or -148 when the state could not be read (flags then unchanged). A
  // state VirtualBox does not name leaves the flags unchanged too (0).
  virtual int poll_vm(bool log_state_changes) = 0;
  virtual int start_vm() = 0;
  virtual int save_vm_state() = 0;
  virtual int power_off_vm() = 0;
  virtual int pause_vm() = 0;
  virtual int resume_vm() = 0;
  virtual int take_screenshot() = 0;
  virtual int take_checkpoint_snapshot(double elapsed_seconds) = 0;
  virtual int prune_snapshots(bool delete_current) = 0;
  virtual int restore_checkpoint_snapshot() = 0;

  // The whole start-up: register or build the VM as VirtualBox's knowledge
  // of it requires, power off a VM found running, restore the checkpoint
  // snapshot when `restore` is set, then start it. 0 when the VM runs;
  // -1000 when the registration query timed out; -1002 when
  // client_wants_stop says so before the start; -149 when a running VM could
  // not be powered off; -108 after registration when stop_after_registration is
  // set; else the failing step's result (-1001 when the client cut a command
  // short).
  virtual int bring_up_vm(bool restore);
  // Removes what a start killed while building the VM left registered or
  // in its settings file (the media stay); `registration` is the query's
  // result. 0 when VirtualBox no longer knows the VM, else -1000 or the
  // registering's result.
  int remove_half_built_vm(int registration);
  // True while bring_up_vm's build of the VM has not finished: the VM
  // VirtualBox knows (if any) lacks some of its settings.
  bool build_unfinished() const;
  // Powers off and unregisters the VM with its media, then waits 5 s.
  virtual void tear_down_vm();

  // Failure report on standard error (vm/diagnostics.cc): with `with_logs`
  // the screenshot and the tails of the four logs; the VM's exit code
  // whenever it is not 0.
  virtual void dump_hypervisor_diagnostics(bool with_logs);
  virtual void status_report_hook() = 0;  // after each status report
  // Reads the VM log's new bytes (at most kVmLogBytesPerRead, with a log
  // line for those skipped) into vm_log_tail, sets
  // vm_state_may_have_changed on a state-change line, and logs the guest
  // lines newer than last_guest_log_stamp; those only after start_confirmed
  // (the log is a previous run's before).
  virtual void dump_guest_log_lines();
  // Writes vbox_screenshot.png as MD5 and Base64 to standard error; 0 also
  // when there is none; -101, -108 or md5_file's error otherwise.
  virtual int dump_screenshot_report();
  // 0 registered, -161 unknown to VirtualBox, else an error.
  virtual int query_vm_registration() = 0;
  virtual bool host_is_ready(std::string& message) = 0;
  // True when <slot>/<vm_base_name>/<vm_base_name>.vbox exists.
  virtual bool vm_settings_file_exists();
  virtual bool disk_is_registered() = 0;
  virtual bool rdp_extpack_installed() = 0;

  // Signature searches in vm_log_tail (vm/diagnostics.cc).
  virtual bool vm_log_shows_accel_disabled();       // VT-x/AMD-V off in BIOS
  virtual bool vm_log_shows_accel_locked();         // another hypervisor
  virtual bool vm_log_shows_accel_unsupported();    // no VT-x/AMD-V at all
  virtual bool vm_log_shows_power_up_failure();     // generic E_FAIL start
  virtual bool vm_log_shows_host_out_of_memory();   // VirtualBox got no RAM
  virtual bool vm_log_shows_guest_out_of_memory();  // the guest ran out
  // VirtualBox's kernel driver is missing: VERR_VM_DRIVER_NOT_INSTALLED in
  // vm_log_tail or in the last start command's record of the trace, or the
  // hardened front end's "terminated unexpectedly during startup with exit
  // code 1 (0x1)" there with that code in the start-up log.
  bool start_shows_driver_missing();

  // True only when detected_version reads as three numbers and is strictly
  // greater than the given triple; false for "Unknown".
  virtual bool hypervisor_version_above(int32_t major, int32_t minor,
                                        int32_t release);
  virtual int find_guest_additions_image(std::string& path) = 0;
  // The working directory (the slot), whatever its length. False, with ""
  // and a log line, when it cannot be read: no path may be built from it.
  virtual bool read_slot_path(std::string& path);
  virtual int find_default_bridge_interface(std::string& name) = 0;
  virtual int read_bytes_sent(double& total) = 0;
  virtual int read_bytes_received(double& total) = 0;
  virtual int read_vm_process_id() = 0;
  virtual int read_vm_exit_code(int32_t& code) = 0;  // always 0
  virtual double read_vm_cpu_time() = 0;             // seconds

  // Log readers (vm/diagnostics.cc). Replace `text` with the file, or with
  // its last `byte_limit` bytes when `tail_only` is set and the limit is
  // not 0; a tail then starts at a whole line. A missing file leaves `text`
  // alone and gives 0, except the trace log: -161.
  virtual int read_service_log(std::string& text, bool tail_only,
                               uint32_t byte_limit);  // VBoxSVC.log
  virtual int read_vm_log(std::string& text, bool tail_only,
                          uint32_t byte_limit);  // VBox.log
  virtual int read_trace_log(std::string& text, bool tail_only,
                             uint32_t byte_limit);  // vbox_trace.txt
  virtual int read_startup_log(std::string& text, bool tail_only,
                               uint32_t byte_limit);  // VBoxStartup.log

  virtual int set_network_enabled(bool enabled) = 0;
  virtual int set_cpu_cap(int32_t percent) = 0;
  virtual int set_network_cap(int32_t kilobytes_per_second) = 0;  // 0 = none

  // Through the floppy channel: 0, or 1 when the job has none (text then
  // unchanged). A failed read gives the last message read successfully.
  virtual int read_floppy_message(std::string& text);
  virtual int write_floppy_message(const std::string& text);
  virtual int lower_vm_priority() = 0;
  virtual int restore_vm_priority() = 0;
};

#endif  // KELDRUN_VM_VBOX_BASE_H_
