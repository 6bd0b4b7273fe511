// Direct calls of the VirtualBox simulator for tests that set up or inspect
// what VirtualBox knows, beside the program under test.
#ifndef KELDRUN_TESTS_SUPPORT_VBOXSIM_CALLS_H_
#define KELDRUN_TESTS_SUPPORT_VBOXSIM_CALLS_H_

#include <string>

// Writes the simulator's rules file into `vbox_home`, made when missing.
void write_vboxsim_rules(const std::string& vbox_home,
                         const std::string& rules);

// Runs `bin_dir`/VBoxManage -q with `args` (quoted by the caller) and gives
// its standard output and error together.
std::string run_vboxsim(const std::string& bin_dir, const std::string& args);

#endif  // KELDRUN_TESTS_SUPPORT_VBOXSIM_CALLS_H_
