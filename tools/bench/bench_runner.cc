// The runner per call against the bare ways of starting the same program:
// the caller's CPU (what the supervisor pays) and the wall time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/bench/bench_main.h"
#include "vm/vbm_popen.h"

namespace {

const char* const kArguments = "showvminfo \"orvik_slot_3\" --machinereadable ";
const char* const kLine =
    "VBoxManage -q showvminfo \"orvik_slot_3\" --machinereadable ";

void read_to_end(int fd, std::string& output, size_t block) {
  std::vector<char> buffer(block);
  for (ssize_t got; (got = read(fd, buffer.data(), block)) > 0;)
    output.append(buffer.data(), static_cast<size_t>(got));
}

// The floor for one call: posix_spawnp of the program, both streams on one
// pipe, read to the end, reaped.
void spawn_once(std::string& output) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  char* argv[] = {
      const_cast<char*>("VBoxManage"),        const_cast<char*>("-q"),
      const_cast<char*>("showvminfo"),        const_cast<char*>("orvik_slot_3"),
      const_cast<char*>("--machinereadable"), nullptr};
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (failed == 0) read_to_end(ends[0], output, 16384);
  close(ends[0]);
  if (failed == 0) waitpid(pid, nullptr, 0);
}

// How the runner started commands before: fork, /bin/sh -c with the line
// and " 2>&1", 256-byte reads.
void fork_sh_once(std::string& output) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  std::string line = std::string(kLine) + " 2>&1";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(ends[1], 1);
    dup2(ends[1], 2);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  close(ends[1]);
  if (pid > 0) read_to_end(ends[0], output, 256);
  close(ends[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
}

void popen_once(std::string& output) {
  FILE* pipe = popen((std::string(kLine) + " 2>&1").c_str(), "re");
  if (!pipe) return;
  char block[16384];
  for (size_t got; (got = fread(block, 1, sizeof(block), pipe)) > 0;)
    output.append(block, got);
  pclose(pipe);
}

void runner_once(std::string& output) {
  std::string command = kArguments;
  vbm_popen(command, output, "VM state", false, false, false);
}

// Resident memory the caller holds while it starts commands: fork copies
// its page tables, posix_spawn does not.
struct BALLAST {
  explicit BALLAST(int mib) : bytes(static_cast<size_t>(mib) << 20, 1) {}
  std::vector<char> bytes;
};

struct WAY {
  const char* name;
  void (*once)(std::string&);
};

const WAY kWays[] = {{"posix_spawn", spawn_once},
                     {"vbm_popen", runner_once},
                     {"fork_sh", fork_sh_once},
                     {"popen", popen_once}};

// Each iteration starts the fake once in every way, taking turns, so that
// the ways share the machine's state and their ratios hold within a run.
// Counters: "<way>_cpu_us" (the caller's CPU) and "<way>_wall_us" per call.
void paired(benchmark::State& state) {
  BALLAST ballast(static_cast<int>(state.range(0)));
  const int n = sizeof(kWays) / sizeof(kWays[0]);
  double cpu[n] = {}, wall[n] = {};
  std::string output;
  bool answered = true;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      output.clear();
      double cpu0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
      double wall0 = clock_seconds(CLOCK_MONOTONIC);
      kWays[i].once(output);
      cpu[i] += clock_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
      wall[i] += clock_seconds(CLOCK_MONOTONIC) - wall0;
      answered =
          answered && output.find("VMState=\"running\"") != std::string::npos;
    }
  }
  if (!answered) state.SkipWithError("the fake VBoxManage did not answer");
  for (int i = 0; i < n; ++i) {
    std::string way = kWays[i].name;
    state.counters[way + "_cpu_us"] =
        benchmark::Counter(cpu[i] * 1e6, benchmark::Counter::kAvgIterations);
    state.counters[way + "_wall_us"] =
        benchmark::Counter(wall[i] * 1e6, benchmark::Counter::kAvgIterations);
  }
  benchmark::DoNotOptimize(ballast.bytes.data());
}

// A command that prints 256 MiB: what the caller keeps must not grow with
// it. Counters: the peak resident size after the run ("max_rss_mib") and
// the bytes the output kept ("kept_kib").
void flood(benchmark::State& state) {
  std::string output;
  for (auto _ : state) {
    vbm_popen_once("yes 'listing line of a flood' | head -c 268435456", output);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["kept_kib"] = static_cast<double>(output.size()) / 1024;
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 28));
}

}  // namespace

void register_runner_benchmarks() {
  // The fake first on PATH for every way, the runner's included.
  std::string path = std::string(KELDRUN_BENCH_FAKE_DIR) + ":" +
                     (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  benchmark::RegisterBenchmark("runner/paired", paired)
      ->Arg(0)
      ->Arg(64)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(1.0)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("runner/flood", flood)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}
