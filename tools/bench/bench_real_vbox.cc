// One "showvminfo --machinereadable" of a VM as keldrun builds it, against
// a real VirtualBox (KELDRUN_REAL_VBOX, the directory of its VBoxManage):
// wall time and the CPU it costs the host, VBoxManage's (a child) plus the
// share of VirtualBox's service and IPC daemon, read from their /proc files
// before and after the calls. The table sets it beside keldrun's own CPU
// per supervised second of the same run. Skipped without the variable.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/bench/bench_main.h"
#include "tools/bench/proc_files.h"

namespace {

const int kCalls = 50;
const char kVm[] = "bench_vm";

double children_cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
         usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Runs VBoxManage with `args`, its output thrown away; its exit status.
int vboxmanage(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"VBoxManage", "-q"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = freopen("/dev/null", "w", stdout);
    if (null) dup2(fileno(stdout), 2);
    execvp("VBoxManage", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processes whose environment holds `mark` ("NAME=value"): their pids,
// with the name of each in `names`.
std::vector<int> processes_with(const std::string& mark,
                                std::vector<std::string>* names = nullptr) {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == getpid()) continue;
    std::ifstream env("/proc/" + std::string(e->d_name) + "/environ");
    for (std::string entry; std::getline(env, entry, '\0');) {
      if (entry != mark) continue;
      pids.push_back(static_cast<int>(pid));
      std::string comm = read_text("/proc/" + std::string(e->d_name) + "/comm");
      if (names) names->push_back(comm.substr(0, comm.find('\n')));
      break;
    }
  }
  closedir(proc);
  return pids;
}

void showvminfo(benchmark::State& state) {
  const char* dir = getenv("KELDRUN_REAL_VBOX");
  if (!dir || !*dir) {
    state.SkipWithError(
        "KELDRUN_REAL_VBOX is not set: it names the directory that holds a "
        "real VirtualBox's VBoxManage");
    return;
  }
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  char home[4096];
  if (!getcwd(home, sizeof(home))) return;
  const std::string id = "keldrun-bench-" + std::to_string(getpid());
  setenv("PATH", (std::string(dir) + ":" + old_path).c_str(), 1);
  setenv("VBOX_USER_HOME", (std::string(home) + "/real-vbox").c_str(), 1);
  setenv("VBOX_IPC_SOCKETID", id.c_str(), 1);
  const std::string base = std::string(home) + "/real-vbox/vms";
  // The shape keldrun gives a VM: IDE disk controller, NAT, a throttle
  // group.
  vboxmanage({"createvm", "--name", kVm, "--basefolder", base, "--ostype",
              "Linux26", "--register"});
  vboxmanage({"storagectl", kVm, "--name", "Hard Disk Controller", "--add",
              "ide", "--controller", "PIIX4"});
  vboxmanage({"modifyvm", kVm, "--nic1", "nat", "--cableconnected1", "off"});
  vboxmanage({"bandwidthctl", kVm, "add", std::string(kVm) + "_net", "--type",
              "network", "--limit", "1024G"});
  const std::vector<std::string> read = {"showvminfo", kVm,
                                         "--machinereadable"};
  if (vboxmanage(read) != 0) {
    state.SkipWithError("VirtualBox did not answer showvminfo");
  }
  std::vector<std::string> names;
  const std::vector<int> service =
      processes_with("VBOX_IPC_SOCKETID=" + id, &names);
  double svc = 0, ipcd = 0, manage = 0, wall = 0;
  for (auto _ : state) {
    double svc0 = 0, ipcd0 = 0;
    for (size_t i = 0; i < service.size(); i++) {
      (names[i] == "VBoxSVC" ? svc0 : ipcd0) += own_cpu_seconds(service[i]);
    }
    const double children0 = children_cpu_seconds();
    const double start = clock_seconds(CLOCK_MONOTONIC);
    for (int call = 0; call < kCalls; call++) vboxmanage(read);
    wall = (clock_seconds(CLOCK_MONOTONIC) - start) / kCalls;
    manage = (children_cpu_seconds() - children0) / kCalls;
    double svc1 = 0, ipcd1 = 0;
    for (size_t i = 0; i < service.size(); i++) {
      (names[i] == "VBoxSVC" ? svc1 : ipcd1) += own_cpu_seconds(service[i]);
    }
    svc = (svc1 - svc0) / kCalls;
    ipcd = (ipcd1 - ipcd0) / kCalls;
  }
  state.counters["wall_ms"] = wall * 1e3;
  state.counters["vboxmanage_cpu_ms"] = manage * 1e3;
  state.counters["vboxsvc_cpu_ms"] = svc * 1e3;
  state.counters["ipcd_cpu_ms"] = ipcd * 1e3;
  state.counters["cpu_ms"] = (manage + svc + ipcd) * 1e3;
  vboxmanage({"unregistervm", kVm, "--delete"});
  // The service ends by itself a few seconds after its last client.
  for (int wait = 0;
       wait < 600 && !processes_with("VBOX_IPC_SOCKETID=" + id).empty();
       wait++) {
    sleep_through(0.1);
  }
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("VBOX_USER_HOME");
  unsetenv("VBOX_IPC_SOCKETID");
}

}  // namespace

void register_real_vbox_benchmarks() {
  benchmark::RegisterBenchmark("real_vbox/showvminfo", showvminfo)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}
