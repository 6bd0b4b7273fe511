// The floor of the design: what one supervised second cannot go below.
// Once a second one command through a pipe and the log tails it reads,
// and ten times a second one wake-up of a thread (the runtime's tick).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/bench/bench_main.h"

namespace {

const char* const kLog = "bench_vm.log";
const int kTailBytes = 8192;  // three tails of this make 24 KiB

void write_log() {
  FILE* file = fopen(kLog, "we");
  if (!file) return;
  for (int i = 0; i < 16384; ++i) {
    fprintf(file, "00:00:%02d.%06d VMMDev: Guest Log: line %d of the log\n",
            i % 60, i, i);
  }
  fclose(file);
}

size_t read_tail(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char tail[kTailBytes];
  off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, size > kTailBytes ? size - kTailBytes : 0, SEEK_SET);
  ssize_t got = read(fd, tail, sizeof(tail));
  close(fd);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void sh_true_and_tails(benchmark::State& state) {
  write_log();
  size_t tails = 0;
  for (auto _ : state) {
    FILE* pipe = popen("true", "re");  // sh -c true
    char block[4096];
    while (pipe && fread(block, 1, sizeof(block), pipe) > 0) {
    }
    if (pipe) pclose(pipe);
    tails = 0;
    for (int i = 0; i < 3; ++i) tails += read_tail(kLog);
  }
  if (tails != 3 * kTailBytes) state.SkipWithError("log tails not read");
}

// The ticking thread: waits for SIGALRM (blocked everywhere, so only
// sigwait takes it) and reports every tenth tick on a pipe.
struct TICKER {
  int report[2] = {-1, -1};
  bool stop = false;  // set by the main thread between reports
};

void* tick(void* arg) {
  TICKER* ticker = static_cast<TICKER*>(arg);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  for (int ticks = 1;; ++ticks) {
    int sig = 0;
    sigwait(&alarm, &sig);
    if (ticks % 10 == 0) {
      char one = 1;
      if (write(ticker->report[1], &one, 1) != 1) return nullptr;
      if (__atomic_load_n(&ticker->stop, __ATOMIC_ACQUIRE)) return nullptr;
    }
  }
}

void ticker_10hz(benchmark::State& state) {
  sigset_t alarm, saved;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &saved);
  TICKER ticker;
  if (pipe2(ticker.report, O_CLOEXEC) != 0) return;
  pthread_t thread;
  pthread_create(&thread, nullptr, tick, &ticker);
  itimerval every_tenth = {{0, 100000}, {0, 100000}};
  setitimer(ITIMER_REAL, &every_tenth, nullptr);
  char one = 0;
  // One iteration is one second of ticking.
  for (auto _ : state) {
    if (read(ticker.report[0], &one, 1) != 1) break;
  }
  __atomic_store_n(&ticker.stop, true, __ATOMIC_RELEASE);
  if (read(ticker.report[0], &one, 1) != 1) {
  }
  pthread_join(thread, nullptr);
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  close(ticker.report[0]);
  close(ticker.report[1]);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

void register_floor_benchmarks() {
  benchmark::RegisterBenchmark("floor/sh_true_and_tails", sh_true_and_tails)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.3)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("floor/ticker_10hz", ticker_10hz)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(3)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}
