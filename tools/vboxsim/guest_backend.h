// What runs inside a VM: the guest backend. The VM process owns one for
// the machine's whole run; controlvm makes a short-lived one to reach a
// running guest (power button, screenshot) from the machine's record.
// Nothing outside the backends knows which one runs; the simulator
// setting "backend" (or VBOXSIM_BACKEND) chooses it.
#ifndef KELDRUN_TOOLS_VBOXSIM_GUEST_BACKEND_H_
#define KELDRUN_TOOLS_VBOXSIM_GUEST_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/registry.h"
#include "tools/vboxsim/traffic.h"

namespace vboxsim {

class GUEST_BACKEND {
 public:
  virtual ~GUEST_BACKEND() = default;

  // --- in the VM process ---

  // Called once before VBox.log is written: a backend whose guest is a
  // process of its own from the start (a hypervisor) starts it here, frozen,
  // so that the log can name it as the VM process. Returns that pid, 0 to
  // name the VM process itself, or a negative number when the machine
  // cannot power up (`error` then says why).
  virtual int launch(const SIM_CONFIG& config, const REGISTRY& reg,
                     const VM_RECORD& vm, bool restored,
                     std::string* error) = 0;
  // Empties what a previous run of the guest left for the VM log.
  virtual void open_log(const VM_RECORD& vm) = 0;
  // Starts the guest, fresh or from the saved state (`restored`). Returns
  // 0, or a negative number when it cannot run (the VM then idles).
  virtual int start(const REGISTRY& reg, const VM_RECORD& vm,
                    bool restored) = 0;
  // The guest's process (recorded as the machine's guest), 0 when none.
  virtual int guest_pid() const = 0;
  // Freezes the guest (pause, saving, a snapshot) or lets it continue.
  // Called only on a change.
  virtual void set_frozen(bool frozen) = 0;
  // Plugs the network cable in or pulls it out. Called only on a change.
  virtual void set_link(bool connected) = 0;
  // Keeps what a restore needs; the guest stays frozen. Returns 0 or a
  // negative number.
  virtual int save(const VM_RECORD& vm) = 0;
  // Ends the guest and waits until it is gone.
  virtual void power_off() = 0;
  // Ends the guest at once, for a VM process about to vanish.
  virtual void kill() = 0;
  // True once the guest ended by itself, with its exit status (128 + the
  // signal when a signal ended it, and then `signalled` true); the backend
  // then holds no guest.
  virtual bool exited(int* status, bool* signalled) = 0;
  // Copies the guest's finished log lines into VBox.log as "VMMDev: Guest
  // Log: " lines and collects the traffic it reported.
  virtual void drain_log(const VM_RECORD& vm) = 0;
  // Traffic reported but not yet counted; the VM process takes from it.
  virtual GUEST_TRAFFIC* traffic() = 0;

  // --- from any process, through the machine's record ---

  // Ends the guest of a VM process that is gone or being killed.
  virtual void abandon(const VM_RECORD& vm) = 0;
  // The ACPI power button; the guest may shut itself down.
  virtual void power_button(const VM_RECORD& vm) = 0;
  // The guest's screen as 8-bit RGB rows. Returns 0 or a negative number.
  virtual int screenshot(const VM_RECORD& vm, int* width, int* height,
                         std::vector<uint8_t>* rgb) = 0;

  // --- in the VM process ---

  // Holds the guest back during the CPU cap's off share of each window, or
  // lets it go on. Called only on a change, at a rate of hundreds a second,
  // and independent of set_frozen: a guest frozen and throttled stays
  // frozen when the throttle lifts.
  virtual void set_throttled(bool throttled) = 0;

  // --- the snapshot commands, from any process ---

  // What a snapshot keeps of the guest beyond the registry's record. Each
  // returns 0, or a negative number with `error` saying why; what the
  // backend keeps is then as it was. A guest whose state lives in the
  // host's files (the script guest) keeps nothing: the defaults.

  // Keeps the guest's current disk as `snapshot`'s; `running` when the VM
  // is running or paused (it is frozen for the take), else it is off.
  virtual int take_snapshot(const REGISTRY& reg, const VM_RECORD& vm,
                            const std::string& snapshot, bool running,
                            std::string* error);
  // Makes `snapshot`'s disk the current one; the VM is off.
  virtual int restore_snapshot(const REGISTRY& reg, const VM_RECORD& vm,
                               const std::string& snapshot, std::string* error);
  // Forgets `snapshot`; `vm` no longer lists it.
  virtual int delete_snapshot(const REGISTRY& reg, const VM_RECORD& vm,
                              const std::string& snapshot, std::string* error);
  // Removes what the snapshots of `vm` kept, for a VM being deleted.
  virtual void remove_snapshots(const VM_RECORD& vm);
};

// The backends; the default is SIM_SETTINGS::backend.
std::unique_ptr<GUEST_BACKEND> make_script_backend();
std::unique_ptr<GUEST_BACKEND> make_qemu_backend();

// The backend called `name`, or nullptr when there is none of that name.
std::unique_ptr<GUEST_BACKEND> make_backend(const std::string& name);
// The backend that runs `vm`'s guest: the one its VM process recorded,
// else the one a start would choose now. nullptr for an unknown name.
std::unique_ptr<GUEST_BACKEND> backend_of(const VM_RECORD& vm,
                                          const std::string& configured);
// The names make_backend knows, comma-separated, for error messages.
std::string backend_names();

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_GUEST_BACKEND_H_
