// keldrun itself, started by the client simulator with the VirtualBox
// simulator on PATH: its own CPU per second of supervising a running VM
// (its threads only; VBoxManage and the VM are children and not counted).
// Needs the monitoring loop: a keldrun that ends at once is reported so.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tools/bench/bench_main.h"
#include "util/procinfo.h"

namespace {

const double kWindowSeconds = 20;  // of supervision measured

double monotonic_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

void pause_seconds(double seconds) {
  timespec span = {
      static_cast<time_t>(seconds),
      static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
  nanosleep(&span, nullptr);
}

std::string read_text(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "re");
  if (!file) return text;
  char block[4096];
  for (size_t got; (got = fread(block, 1, sizeof(block), file)) > 0;)
    text.append(block, got);
  fclose(file);
  return text;
}

// CPU seconds of every thread of `pid`, to the nanosecond (the first field
// of each thread's schedstat); -1 when the process is gone.
double own_cpu_seconds(int pid) {
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(task.c_str());
  if (!dir) return -1;
  double total = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string stat = read_text(task + "/" + entry->d_name + "/schedstat");
    total += strtod(stat.c_str(), nullptr) / 1e9;
  }
  closedir(dir);
  return total;
}

// The descendant of this process whose name is `name`, or 0.
int descendant_named(const char* name) {
  std::vector<int> pids;
  list_descendants(getpid(), pids);
  for (int pid : pids) {
    std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
    if (comm == std::string(name) + "\n") return pid;
  }
  return 0;
}

bool alive(int pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 4, ") Z ") != 0;
}

int start_client(const std::string& slot) {
  std::string path = std::string(KELDRUN_BENCH_VBOXSIM_DIR) + ":" +
                     (getenv("PATH") ? getenv("PATH") : "");
  int pid = fork();
  if (pid == 0) {
    setenv("PATH", path.c_str(), 1);
    setenv("VBOX_USER_HOME", (slot + ".vbox").c_str(), 1);
    execl(KELDRUN_BENCH_CLIENTSIM, "orvik-clientsim", "--slot", slot.c_str(),
          "--file", KELDRUN_BENCH_JOB, "--quiet", "--", KELDRUN_BENCH_KELDRUN,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Ends the client (which stops keldrun), then whatever VM processes the
// simulator left; the benchmark is their subreaper.
void end_run(int client) {
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);
  std::vector<int> rest;
  list_descendants(getpid(), rest);
  for (int pid : rest) kill(pid, SIGKILL);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  for (int pid : rest) waitpid(pid, nullptr, 0);
}

void cpu_per_second(benchmark::State& state) {
  double per_second = 0;
  for (auto _ : state) {
    char cwd[4096];
    std::string slot = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    slot += "/program_slot";
    int client = start_client(slot);
    // Supervising: keldrun runs and has started the VM.
    int keldrun = 0;
    for (double end = monotonic_seconds() + 120; monotonic_seconds() < end;) {
      if (!keldrun) keldrun = descendant_named("keldrun");
      if (keldrun && read_text(slot + "/vbox_replay.txt").find("startvm") !=
                         std::string::npos) {
        break;
      }
      pause_seconds(0.1);
    }
    pause_seconds(5);  // past the online wait and the hand-over
    double cpu0 = keldrun ? own_cpu_seconds(keldrun) : -1;
    double wall0 = monotonic_seconds();
    pause_seconds(kWindowSeconds);
    double cpu1 = keldrun && alive(keldrun) ? own_cpu_seconds(keldrun) : -1;
    double wall1 = monotonic_seconds();
    end_run(client);
    if (cpu0 < 0 || cpu1 < 0) {
      state.SkipWithError(
          "keldrun was not supervising for the whole window (no monitoring "
          "loop in this build, or the job ended)");
      break;
    }
    per_second = (cpu1 - cpu0) / (wall1 - wall0);
  }
  state.counters["cpu_us_per_s"] = per_second * 1e6;
}

}  // namespace

void register_program_benchmarks() {
  benchmark::RegisterBenchmark("program/cpu_per_second", cpu_per_second)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}
