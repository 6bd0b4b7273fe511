// The VM's CPU-time reading at a growing host: the walk over the VM
// process's own tree against the scan of every process.
#include <string>

#include "tools/bench/bench_main.h"
#include "tools/bench/host_processes.h"
#include "util/procinfo.h"

namespace {

SLEEPERS* sleepers = nullptr;  // the host's fillers, kept between rows
int vm_root = 0;               // the stand-in VM process

void reading(benchmark::State& state, double (*read)(int, const char*)) {
  if (!sleepers) {
    sleepers = new SLEEPERS;
    vm_root = sleepers->start_tree(2);
  }
  int hosted = sleepers->fill_host_to(static_cast<int>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) seconds = read(vm_root, "/proc");
  if (seconds <= 0) state.SkipWithError("the VM tree used no CPU");
  state.counters["host_processes"] = hosted;
  state.counters["vm_cpu_s"] = seconds;
}

void register_reading(const char* name, double (*read)(int, const char*),
                      int processes) {
  benchmark::RegisterBenchmark(
      (std::string("cpu_time/") + name).c_str(),
      [read](benchmark::State& state) { reading(state, read); })
      ->Arg(processes)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.2)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
}

// After the last row: the fillers and the tree go.
void release(benchmark::State& state) {
  for (auto _ : state) {
  }
  delete sleepers;
  sleepers = nullptr;
}

}  // namespace

void register_procinfo_benchmarks() {
  for (int processes : {100, 1000, 5000}) {
    register_reading("tree", tree_cpu_seconds, processes);
    register_reading("scan", tree_cpu_seconds_scan, processes);
  }
  benchmark::RegisterBenchmark("cpu_time/release", release)->Iterations(1);
}
