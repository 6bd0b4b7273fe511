#include "tools/vboxsim/guest_backend.h"

namespace vboxsim {

const char kDefaultBackend[] = "script";

// Every backend is registered here, under the name the "backend" setting
// gives it.
std::unique_ptr<GUEST_BACKEND> make_backend(const std::string& name) {
  if (name == "script") return make_script_backend();
  // The QEMU backend goes here once it exists:
  //   if (name == "qemu") return make_qemu_backend();
  return nullptr;
}

std::unique_ptr<GUEST_BACKEND> backend_of(const VM_RECORD& vm,
                                          const std::string& configured) {
  return make_backend(vm.backend.empty() ? configured : vm.backend);
}

std::string backend_names() { return "script"; }

}  // namespace vboxsim
