// The benchmarks of what supervision costs, with a table of ratios measured
// in the same run at the end. Runs in a temporary directory of its own.
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/bench/bench_main.h"
#include "tools/bench/bench_table.h"

double clock_seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

void sleep_through(double seconds) {
  for (double end = clock_seconds(CLOCK_MONOTONIC) + seconds;;) {
    double left = end - clock_seconds(CLOCK_MONOTONIC);
    if (left <= 0) return;
    timespec span = {static_cast<time_t>(left),
                     static_cast<long>((left - static_cast<long>(left)) * 1e9)};
    nanosleep(&span, nullptr);
  }
}

int main(int argc, char** argv) {
  char dir[] = "/tmp/keldrun-bench-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) {
    perror("temporary directory");
    return 1;
  }
  // Orphans of the benchmark's process trees come back to it to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_runner_benchmarks();
  register_procinfo_benchmarks();
  register_xml_benchmarks();
  register_graphics_benchmarks();
  register_floor_benchmarks();
  register_program_benchmarks();
  register_real_vbox_benchmarks();
  TABLE_REPORTER reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratio_table(reporter.results);
  std::string cleanup = std::string("rm -rf ") + dir;
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
