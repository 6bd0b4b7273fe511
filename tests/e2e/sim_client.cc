/*
 * Runs keldrun in a slot under the client simulator and reads back what it asked of VirtualBox.
 * SetUp derives the simulator's home from the slot path and keeps the old search path for TearDown
 * to restore. A test sets fields such as `linked`, `init` and `scenario` before run_keldrun, which
 * turns them into options and leaves the run's stderr in `log`. Afterwards calls() and
 * call_index() parse the command log under that same home.
 */
#include "tests/e2e/sim_client.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/vboxsim_calls.h"
#include "util/md5.h"

void SIM_CLIENT_TEST::SetUp() {
  // Has to come first: the paths below are built from `slot`.
  SLOT_DIR_TEST::SetUp();
  vbox_home = slot + "/vbox-home";
  old_path = use_vboxsim(VBOXSIM_BIN_DIR, vbox_home);
  // The simulator's default result name.
  vm_name = "orvik_" + md5_of_string("clientsim_wu_0").substr(0, 16);
}

void SIM_CLIENT_TEST::TearDown() {
  // An EXPECT, not an ASSERT, so that a leftover process still lets the steps below run.
  EXPECT_FALSE(task_processes_left());
  stop_using_vboxsim(VBOXSIM_BIN_DIR, old_path);
  SLOT_DIR_TEST::TearDown();
}

RUN_RESULT SIM_CLIENT_TEST::run_keldrun(const std::string& job,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& files,
                                        int32_t shm_key) {
  CLIENTSIM_OPTIONS opt;
  opt.slot = slot + "/" + slot_name;
  opt.shm_key = shm_key;
  opt.out = nullptr;
  opt.timeout = 240;
  opt.program = {KELDRUN_BINARY};
  opt.program.insert(opt.program.end(), args.begin(), args.end());
  if (!job.empty()) {
    write_file("vbox_job.xml", job);
    JOB_FILE file;
    file.source = slot + "/vbox_job.xml";
    opt.files.push_back(file);
  }
  for (const std::string& name : files) {
    JOB_FILE file;
    file.source = slot + "/" + name;
    opt.files.push_back(file);
  }
  for (const std::string& name : linked) {
    JOB_FILE file;
    file.source = slot + "/" + name;
    file.mode = SYMBOLIC_LINK;
    opt.files.push_back(file);
  }
  RUN_RESULT result;
  std::string error;
  // A value that fails to parse is reported, but the run still goes ahead.
  for (const std::string& value : init) {
    EXPECT_EQ(set_init_value(&opt.init, value, &error), 0) << error;
  }
  EXPECT_EQ(parse_scenario(scenario, &opt.scenario, &error), 0) << error;
  opt.give_client_pid = give_client_pid;
  EXPECT_EQ(run_client(opt, &result, &error), 0) << error;
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  log = read_file(slot_name + "/stderr.txt");
  return result;
}

void SIM_CLIENT_TEST::write_rules(const std::string& rules) {
  write_vboxsim_rules(vbox_home, rules);
}

std::string SIM_CLIENT_TEST::vboxmanage(const std::string& args) {
  return run_vboxsim(VBOXSIM_BIN_DIR, args);
}

std::vector<std::string> SIM_CLIENT_TEST::calls() {
  // call PID TIME: "-q" "createvm" ...
  std::vector<std::string> out;
  std::istringstream lines(read_file(vbox_home + "/vboxsim-commands.log"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 5, "call ") != 0) continue;
    // The first ": " ends the time, so one inside an argument does no harm: `call 71 12: "-q"
    // "list" "vms"` gives `"list" "vms"`.
    size_t at = line.find(": ");
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + 2);
    if (rest.compare(0, 5, "\"-q\" ") == 0) rest = rest.substr(5);
    out.push_back(rest);
  }
  return out;
}

// `prefix` needs the log's quotes, as in `"startvm"`. The log is read afresh each time.
int SIM_CLIENT_TEST::call_index(const std::string& prefix) {
  std::vector<std::string> all = calls();
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i].compare(0, prefix.size(), prefix) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool processes_end_with(const std::string& entry, bool as_prefix, int seconds) {
  // Ten scans a second, so 20 seconds allow 200; with 0 nothing is scanned and the result is
  // false.
  for (int attempt = 0; attempt < seconds * 10; attempt++) {
    bool found = false;
    DIR* proc = opendir("/proc");
    if (!proc) return true;
    while (dirent* e = readdir(proc)) {
      char* end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      // Skips names that aren't wholly a number, such as "self", and this process.
      if (*end || pid <= 0 || pid == getpid()) continue;
      // An environment that can't be read yields no entries, so its process counts as not holding
      // `entry`.
      std::ifstream env("/proc/" + std::string(e->d_name) + "/environ");
      std::string held;
      while (std::getline(env, held, '\0')) {
        if (as_prefix ? held.compare(0, entry.size(), entry) == 0
                      : held == entry) {
          found = true;
        }
      }
      // A zombie keeps its environment until it is reaped; the simulator
      // reaps its own.
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text;
      std::getline(stat, text);
      // The command name may itself hold ")", so the last one counts: in `71 (a) b) Z` the state
      // is two characters after it.
      size_t paren = text.rfind(')');
      if (paren != std::string::npos && text.size() > paren + 2 &&
          text[paren + 2] == 'Z') {
        found = false;
      }
      if (found) break;
    }
    closedir(proc);
    if (!found) return true;
    usleep(100000);
  }
  return false;
}

bool SIM_CLIENT_TEST::task_processes_left() {
  return !processes_end_with("VBOX_USER_HOME=" + vbox_home, false, 20);
}

int exit_status(const RUN_RESULT& r) {
  // Only the low 8 bits survive an exit, so -108 reads as 148; -1 therefore can't be mistaken for
  // a real status.
  return WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
}
