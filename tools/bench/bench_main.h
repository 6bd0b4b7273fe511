// The benchmark groups, registered by main in the order they run.
#ifndef KELDRUN_TOOLS_BENCH_BENCH_MAIN_H_
#define KELDRUN_TOOLS_BENCH_BENCH_MAIN_H_

#include <benchmark/benchmark.h>

void register_runner_benchmarks();
void register_procinfo_benchmarks();
void register_xml_benchmarks();
void register_floor_benchmarks();
void register_program_benchmarks();

#endif  // KELDRUN_TOOLS_BENCH_BENCH_MAIN_H_
