// The benchmarks' results, collected as they are reported, and the table
// of ratios printed from them at the end of the run.
#ifndef KELDRUN_TOOLS_BENCH_BENCH_TABLE_H_
#define KELDRUN_TOOLS_BENCH_BENCH_TABLE_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// One benchmark's median over its repetitions (its only run without).
struct BENCH_RESULT {
  double real_us = 0;                      // wall time per iteration
  double cpu_us = 0;                       // the caller's CPU per iteration
  std::map<std::string, double> counters;  // the benchmark's own counters
};

// Prints what Google Benchmark prints and keeps the results by name
// ("<function>/<args>", e.g. "runner/vbm_popen/0").
class TABLE_REPORTER : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  TABLE_REPORTER();
  void ReportRuns(const std::vector<Run>& runs) override;
  std::map<std::string, BENCH_RESULT> results;
};

// Prints the ratio table; rows whose benchmarks did not run are named as
// missing.
void print_ratio_table(const std::map<std::string, BENCH_RESULT>& results);

#endif  // KELDRUN_TOOLS_BENCH_BENCH_TABLE_H_
