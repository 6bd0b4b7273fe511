// The persistent state under the VirtualBox home directory. Every
// read-modify-write of the registry happens under one exclusive lock, so
// concurrent invocations and VM processes see whole states.
#ifndef KELDRUN_TOOLS_VBOXSIM_STORE_H_
#define KELDRUN_TOOLS_VBOXSIM_STORE_H_

#include <map>
#include <string>

#include "tools/vboxsim/registry.h"
#include "tools/vboxsim/version.h"

namespace vboxsim {

struct STORE {
  std::string home;  // VBOX_USER_HOME, or $HOME/.VirtualBox
  REGISTRY reg;      // valid between store_open and store_close
  int lock_fd = -1;  // open and locked while the registry is held
  std::map<std::string, std::string> loaded;  // uuid -> settings text
};

// The home directory from the environment (created if missing).
std::string vbox_home();
// Files in the home directory.
std::string registry_path(const std::string& home);
std::string service_log_path(const std::string& home);

// Takes the lock and loads the registry; VMs whose process has died become
// "aborted" ("aborted-saved" from 7.0 when it died restoring a saved state).
// Returns 0 or -1 (lock or parse failure).
int store_open(STORE* store);
// Writes the registry (and the settings file of every machine whose
// settings changed) and releases the lock. Returns 0 or -1.
int store_save_close(STORE* store);
// Releases the lock without writing.
void store_close(STORE* store);

// Runs `fn` on the locked registry and saves it when fn returns true.
template <typename FN>
int with_registry(FN fn) {
  STORE store;
  store.home = vbox_home();
  if (store_open(&store) != 0) return -1;
  if (fn(&store.reg)) return store_save_close(&store);
  store_close(&store);
  return 0;
}

// What a machine in `state` reads as once its VM process died: "aborted",
// or from 7.0 "aborted-saved" when it died restoring a saved state.
std::string state_after_vm_death(const SIM_VERSION& version,
                                 const std::string& state);

// True while `pid` is a live (not zombie) simulator VM process.
bool vm_process_alive(int pid);
// Appends a line to VBoxSVC.log with the service's time stamp form.
void service_log(const std::string& home, const SIM_VERSION& version,
                 const std::string& text);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_STORE_H_
