#include "tools/vboxsim/vm_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/traffic.h"
#include "tools/vboxsim/vm_log.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }
void on_wake(int) {}

struct VM_PROCESS {
  SIM_CONFIG config;
  std::string uuid;
  VM_RECORD local;           // the record as last seen, with our start time
  REGISTRY reg;              // the registry as last seen, for the media
  bool restore = false;      // started from a saved state
  std::string logged_state;  // the state VBox.log last announced
  std::unique_ptr<GUEST_BACKEND> guest;
  bool guest_is_vm_process = false;  // the process VBox.log names
  GUEST_HOLD held;
  bool link_up = true;       // the cable as the guest last saw it
  double save_deadline = 0;  // when "saving" turns into "saved"
  bool crashed = false, oom_logged = false;
  TRAFFIC_SHAPER shaper;
};

// Both of VBox.log's lines for a move to `word`, as VirtualBox writes them
// for every state change.
void announce(VM_PROCESS* p, const std::string& word) {
  vm_log_vmm_state(p->local, p->logged_state, word);
  vm_log_state(p->local, vm_state_label(word));
  p->logged_state = word;
}

// The record of a machine whose VM process is done.
void release(VM_RECORD* vm, const std::string& state) {
  vm->state = state;
  vm->state_time = now_seconds();
  vm->vm_pid = 0;
  vm->guest_pid = 0;
  vm->backend.clear();
}

// Ends the VM: the guest goes, the record shows `state`.
void finish(VM_PROCESS* p, VM_RECORD* vm, const std::string& state) {
  p->guest->drain_log(p->local);
  p->guest->power_off();
  if (state == "poweroff") announce(p, "stopping");
  announce(p, state);
  release(vm, state);
  double linger =
      to_double(vm_rule(p->config, vm->name, "locked_after_poweroff"));
  if (linger > 0) vm->locked_until = now_seconds() + linger;
}

// One pass over the record; returns -1 to go on, else the exit status.
int step(VM_PROCESS* p, VM_RECORD* vm, bool* changed) {
  double now = now_seconds();
  double age = now - p->local.start_time;
  if (g_stop) {
    finish(p, vm, "poweroff");
    *changed = true;
    return 0;
  }
  VM_STATE from = VM_STATE::kAborted, to = from;
  parse_vm_state(vm->state, &from);
  if (next_vm_state(from, VM_EVENT::kUp, &to)) {
    bool restoring = from == VM_STATE::kRestoring;
    double delay = restoring ? p->config.settings.restore_delay
                             : p->config.settings.start_delay;
    if (vm_rule(p->config, vm->name, "stuck") != vm->state && age >= delay) {
      vm->state = vm_state_word(to);
      vm->state_time = now;
      vm->restored = restoring;
      // A guest that cannot start leaves a VM that idles, as with no guest.
      (void)p->guest->start(p->reg, *vm, restoring);
      vm->guest_pid = p->guest->guest_pid();
      *changed = true;
    }
  }
  if (vm->state != p->logged_state) {
    announce(p, vm->state);
    if (vm->state == "saving")
      p->save_deadline = now + p->config.settings.save_delay;
  }
  parse_vm_state(vm->state, &from);
  if (next_vm_state(from, VM_EVENT::kSaveDone, &to) && !vm->taking_snapshot &&
      now >= p->save_deadline) {
    // A state that could not be kept leaves nothing to restore from.
    bool kept = p->guest->save(p->local) == 0;
    finish(p, vm, kept ? vm_state_word(to) : "aborted");
    *changed = true;
    return 0;
  }
  if (vm->state == "poweroff" || vm->state == "aborted") {
    finish(p, vm, vm->state);
    *changed = true;
    return 0;
  }
  int status = 0;
  bool signalled = false;
  if (p->guest->exited(&status, &signalled)) {
    p->guest->drain_log(p->local);
    if (signalled && p->guest_is_vm_process) {
      // The named VM process was killed: as in VirtualBox its log just
      // ends, and the machine reads as one whose VM process died.
      p->guest->power_off();
      release(vm, state_after_vm_death(p->config.settings.version, vm->state));
      *changed = true;
      return 0;
    }
    vm_log(p->local,
           fmt("GuestSim: guest program exited with status %d", status));
    finish(p, vm, "poweroff");
    *changed = true;
    return 0;
  }
  double crash_after =
      to_double(vm_rule(p->config, vm->name, "crash_after"), -1);
  if (crash_after >= 0 && age >= crash_after && !p->crashed) {
    p->crashed = true;
    if (vm_rule(p->config, vm->name, "kind") == "gurumeditation") {
      vm_log(p->local, "!!");
      vm_log(p->local,
             "!!         VCPU0: Guru Meditation -2701 "
             "(VERR_VMM_RING0_ASSERTION)");
      vm_log(p->local, "!!");
      vm->state = "gurumeditation";
      vm->state_time = now;
      *changed = true;
    } else {
      // Dies without a word, as a crashing VM process does.
      p->guest->kill();
      _exit(1);
    }
  }
  double oom_after = to_double(vm_rule(p->config, vm->name, "oom_after"), -1);
  if (oom_after >= 0 && age >= oom_after && !p->oom_logged) {
    p->oom_logged = true;
    vm_log(p->local, "VMMDev: Guest Log: EXIT_OUT_OF_MEMORY");
  }
  if (p->shaper.account(vm, now, p->config.settings.net_rate,
                        p->guest->traffic())) {
    *changed = true;
  }
  if (p->guest->guest_pid() > 0) hold_guest(*vm, now, p->guest.get(), &p->held);
  bool link = setting(*vm, "cableconnected1", "on") == "on";
  if (p->guest->guest_pid() > 0 && link != p->link_up) {
    p->guest->set_link(link);
    p->link_up = link;
  }
  return -1;
}

int fail_power_up(VM_PROCESS* p, const std::string& signature) {
  p->guest->power_off();
  log_power_up_failure(p->config.settings.version, p->local,
                       power_up_message(signature), signature, -4009);
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = find_vm(reg, p->uuid);
    if (!vm) return false;
    release(vm, "poweroff");
    return true;
  });
  return 1;
}

}  // namespace

void hold_guest(const VM_RECORD& vm, double now, GUEST_BACKEND* guest,
                GUEST_HOLD* held) {
  GUEST_HOLD want;
  want.frozen = vm_state_freezes_guest(vm.state);
  want.throttled = !want.frozen && !cpu_cap_allows(vm, now);
  if (want.frozen && !held->frozen) guest->set_frozen(true);
  if (want.throttled != held->throttled) guest->set_throttled(want.throttled);
  if (!want.frozen && held->frozen) guest->set_frozen(false);
  *held = want;
}

int vm_process_main(const std::string& uuid, bool restore) {
  signal(SIGTERM, on_term);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction wake = {};
  wake.sa_handler = on_wake;
  sigaction(SIGUSR1, &wake, nullptr);
  VM_PROCESS p;
  p.uuid = uuid;
  p.restore = restore;
  std::string home = vbox_home();
  load_config(home, &p.config);
  p.guest = make_backend(p.config.settings.backend);
  // VBoxManage refuses an unknown backend before it starts a VM process.
  if (!p.guest) return 1;
  bool found = false;
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = find_vm(reg, uuid);
    if (vm) {
      p.local = *vm;
      p.reg = *reg;
    }
    found = vm != nullptr;
    return false;
  });
  if (!found) return 1;
  p.local.start_time = now_seconds();
  rotate_vm_logs(p.local);
  std::string launch_error;
  int named = p.guest->launch(p.config, p.reg, p.local, restore, &launch_error);
  p.guest_is_vm_process = named > 0;
  bool with_pid = vm_rule(p.config, p.local.name, "no_pid_line").empty();
  write_vm_log_header(p.config, p.local, named > 0 ? named : getpid(),
                      with_pid);
  p.guest->open_log(p.local);
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = find_vm(reg, uuid);
    if (!vm) return false;
    vm->vm_pid = getpid();
    vm->backend = p.config.settings.backend;
    vm->start_time = p.local.start_time;
    vm->rx_bytes = vm->tx_bytes = 0;
    vm->locked_until = 0;
    p.reg = *reg;
    return true;
  });
  p.logged_state = restore ? "saved" : "poweroff";
  announce(&p, restore ? "restoring" : "starting");
  std::string signature = vm_rule(p.config, p.local.name, "signature");
  if (!signature.empty()) return fail_power_up(&p, signature);
  if (named < 0) {
    vm_log(p.local, "GuestSim: the guest cannot start: " + launch_error);
    return fail_power_up(&p, "VERR_NOT_SUPPORTED");
  }
  p.shaper.start(now_seconds());
  while (true) {
    p.guest->drain_log(p.local);
    STORE store;
    store.home = home;
    if (store_open(&store) != 0) {
      // A home directory that went away leaves nothing to report to.
      if (!is_dir(home)) {
        p.guest->kill();
        return 0;
      }
      sleep_for(p.config.settings.poll_interval);
      continue;
    }
    VM_RECORD* vm = find_vm(&store.reg, uuid);
    if (!vm || vm->vm_pid != getpid()) {
      // Unregistered or taken over: nothing left to run.
      store_close(&store);
      p.guest->kill();
      return 0;
    }
    p.reg = store.reg;
    p.local = *vm;
    bool changed = false;
    int rc = step(&p, vm, &changed);
    if (changed)
      store_save_close(&store);
    else
      store_close(&store);
    if (rc >= 0) return rc;
    double pause = p.config.settings.poll_interval;
    if (to_int64(setting(p.local, "cpuexecutioncap", "100"), 100) < 100) {
      pause = std::min(pause, 0.005);
    }
    sleep_for(pause);
  }
}

int spawn_vm_process(const std::string& self_path, const std::string& uuid,
                     bool restore) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    // Nothing of the caller's may stay open: keldrun reads VBoxManage's
    // output until its pipe closes.
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execl(self_path.c_str(), "VBoxManage", "vboxsim-vm-process", uuid.c_str(),
          restore ? "restore" : "start", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}

}  // namespace vboxsim
