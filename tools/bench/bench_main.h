// The benchmark groups, registered by main in the order they run.
#ifndef KELDRUN_TOOLS_BENCH_BENCH_MAIN_H_
#define KELDRUN_TOOLS_BENCH_BENCH_MAIN_H_

#include <benchmark/benchmark.h>
#include <time.h>

void register_runner_benchmarks();
void register_procinfo_benchmarks();
void register_xml_benchmarks();
void register_graphics_benchmarks();
void register_floor_benchmarks();
void register_program_benchmarks();
void register_real_vbox_benchmarks();

// Forks a process that does nothing but the wake-ups of the design until it
// is killed: 1, one thread taking a 10 Hz SIGALRM; 2, the runtime's two
// wake-ups (SIGALRM sampling the CPU time on the sleeping main thread, and a
// thread sleeping 0.1 s at a time). Its pid, or -1.
int start_wakeup_floor(int wakeups);

// Seconds on `clock` (CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID, ...).
double clock_seconds(clockid_t clock);
// A sleep that an interrupting signal does not cut short.
void sleep_through(double seconds);

#endif  // KELDRUN_TOOLS_BENCH_BENCH_MAIN_H_
