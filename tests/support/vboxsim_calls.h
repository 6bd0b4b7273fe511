// The VirtualBox simulator for tests: first on PATH for the program under
// test, and called directly to set up or inspect what VirtualBox knows.
#ifndef KELDRUN_TESTS_SUPPORT_VBOXSIM_CALLS_H_
#define KELDRUN_TESTS_SUPPORT_VBOXSIM_CALLS_H_

#include <string>

// Puts the simulator of `bin_dir` first on PATH, with `vbox_home` as its
// VirtualBox home (VBOX_USER_HOME); gives the PATH it replaced.
std::string use_vboxsim(const std::string& bin_dir,
                        const std::string& vbox_home);

// Kills what the simulator still runs, gives PATH back `old_path` and
// unsets VBOX_USER_HOME.
void stop_using_vboxsim(const std::string& bin_dir,
                        const std::string& old_path);

// Writes the simulator's rules file into `vbox_home`, made when missing.
void write_vboxsim_rules(const std::string& vbox_home,
                         const std::string& rules);

// Runs `bin_dir`/VBoxManage -q with `args` (quoted by the caller) and gives
// its standard output and error together.
std::string run_vboxsim(const std::string& bin_dir, const std::string& args);

#endif  // KELDRUN_TESTS_SUPPORT_VBOXSIM_CALLS_H_
