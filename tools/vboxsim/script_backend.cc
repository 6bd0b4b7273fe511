// The script backend: the guest is the executable script of the VM's
// first disk (see guest.h), run as a process group that signals pause and
// continue; its log and traffic come through the guest channel files.
#include <signal.h>
#include <sys/wait.h>

#include "tools/vboxsim/guest.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/png_writer.h"

namespace vboxsim {

namespace {

class SCRIPT_BACKEND : public GUEST_BACKEND {
 public:
  int launch(const SIM_CONFIG&, const REGISTRY&, const VM_RECORD&, bool,
             std::string*) override {
    return 0;
  }

  void open_log(const VM_RECORD& vm) override { channel_.open(vm); }

  int start(const REGISTRY& reg, const VM_RECORD& vm, bool restored) override {
    // A restored script starts again and finds its own state in its files.
    pid_ = start_guest(reg, vm, restored);
    frozen_ = throttled_ = false;
    return pid_ > 0 || guest_program(reg, vm).empty() ? 0 : -1;
  }

  int guest_pid() const override { return pid_; }

  void set_frozen(bool frozen) override { hold(frozen, throttled_); }

  // The traffic shaper drops what an unplugged cable would not carry.
  void set_link(bool) override {}

  int save(const VM_RECORD&) override { return 0; }

  void power_off() override {
    signal_guest(pid_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  void kill() override { signal_guest(pid_, SIGKILL); }

  bool exited(int* status, bool* signalled) override {
    int raw = 0;
    if (pid_ <= 0 || waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    *signalled = WIFSIGNALED(raw);
    // What the script started may still run in its group.
    signal_guest(pid_, SIGKILL);
    pid_ = 0;
    return true;
  }

  void drain_log(const VM_RECORD& vm) override { channel_.drain(vm); }

  GUEST_TRAFFIC* traffic() override { return &channel_.pending; }

  void abandon(const VM_RECORD& vm) override {
    signal_guest(vm.guest_pid, SIGKILL);
  }

  void power_button(const VM_RECORD& vm) override {
    // The script hears the button as SIGTERM.
    signal_guest(vm.guest_pid, SIGTERM);
  }

  int screenshot(const VM_RECORD& vm, int* width, int* height,
                 std::vector<uint8_t>* rgb) override {
    *width = 720;
    *height = 400;
    *rgb = screen_image(*width, *height, vm.uuid + vm.state);
    return 0;
  }

  void set_throttled(bool throttled) override { hold(frozen_, throttled); }

 private:
  // Pause and the CPU cap both stop the process group, so it runs only
  // when neither holds it.
  void hold(bool frozen, bool throttled) {
    bool was = frozen_ || throttled_;
    frozen_ = frozen;
    throttled_ = throttled;
    bool now = frozen_ || throttled_;
    if (now != was) signal_guest(pid_, now ? SIGSTOP : SIGCONT);
  }

  int pid_ = 0;
  bool frozen_ = false, throttled_ = false;
  GUEST_CHANNEL channel_;
};

}  // namespace

std::unique_ptr<GUEST_BACKEND> make_script_backend() {
  return std::make_unique<SCRIPT_BACKEND>();
}

}  // namespace vboxsim
