/*
 * Maps a backend name to a new backend object through one table, and supplies the base class's
 * snapshot operations. Those defaults do nothing and return 0, so a backend overrides just what it
 * needs.
 */
#include "tools/vboxsim/guest_backend.h"

namespace vboxsim {

namespace {

struct BACKEND_ENTRY {
  const char* name;  // as the "backend" setting gives it
  std::unique_ptr<GUEST_BACKEND> (*make)();
};

// Every backend is registered here.
const BACKEND_ENTRY kBackends[] = {
    {"script", make_script_backend},
    {"qemu", make_qemu_backend},
};

}  // namespace

int GUEST_BACKEND::take_snapshot(const REGISTRY&, const VM_RECORD&,
                                 const std::string&, bool, std::string*) {
  return 0;
}

int GUEST_BACKEND::restore_snapshot(const REGISTRY&, const VM_RECORD&,
                                    const std::string&, std::string*) {
  return 0;
}

int GUEST_BACKEND::delete_snapshot(const REGISTRY&, const VM_RECORD&,
                                   const std::string&, std::string*) {
  return 0;
}

void GUEST_BACKEND::remove_snapshots(const VM_RECORD&) {}

// Names must match exactly; an unknown one gives nullptr, which callers have to check.
std::unique_ptr<GUEST_BACKEND> make_backend(const std::string& name) {
  for (const auto& b : kBackends) {
    if (name == b.name) return b.make();
  }
  return nullptr;
}

// The machine's own backend wins, so changing the setting later does not move it to another one.
std::unique_ptr<GUEST_BACKEND> backend_of(const VM_RECORD& vm,
                                          const std::string& configured) {
  return make_backend(vm.backend.empty() ? configured : vm.backend);
}

std::string backend_names() {
  std::string names;
  for (const auto& b : kBackends) {
    // The separator precedes all but the first name, giving "script, qemu".
    if (!names.empty()) names += ", ";
    names += b.name;
  }
  return names;
}

}  // namespace vboxsim
