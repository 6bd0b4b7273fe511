// The floor of the design: what one supervised second cannot go below.
// Once a second one command through a pipe and the log tails it reads,
// and ten times a second one wake-up of a thread (the runtime's tick).
// The runtime itself wakes twice per tick (the SIGALRM sampling on the
// main thread and the timer thread's own sleep), so that floor is there
// too, bare. The wake-ups cost what the machine's idle states make them
// cost at the moment, so they run as processes beside keldrun and are
// measured in the same window.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

void block_alarm() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}

void start_10hz_timer() {
  itimerval every_tenth = {{0, 100000}, {0, 100000}};
  if (setitimer(ITIMER_REAL, &every_tenth, nullptr) != 0) _exit(1);
}

void start_thread(void* (*body)(void*), void* arg) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, arg) != 0) _exit(1);
}

// Takes SIGALRM (blocked everywhere, so only sigwait takes it) and tells
// the main thread of every tenth tick.
void* take_ticks(void* arg) {
  int report = *static_cast<int*>(arg);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  for (int ticks = 1;; ++ticks) {
    int sig = 0;
    sigwait(&alarm, &sig);
    char one = 1;
    if (ticks % 10 == 0 && write(report, &one, 1) != 1) _exit(1);
  }
}

[[noreturn]] void run_one_wakeup() {
  block_alarm();
  static int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) _exit(1);
  start_thread(take_ticks, &report[1]);
  start_10hz_timer();
  for (char one;;) {
    if (read(report[0], &one, 1) != 1) _exit(1);
  }
}

std::atomic<double> sampled_cpu{0};

void sample_on_alarm(int) {
  int saved_errno = errno;
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    sampled_cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                  usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  }
  errno = saved_errno;
}

void* sleep_tenths(void*) {
  for (;;) sleep_through(0.1);
}

[[noreturn]] void run_two_wakeups() {
  struct sigaction on_alarm = {};
  on_alarm.sa_handler = sample_on_alarm;
  on_alarm.sa_flags = SA_RESTART;
  sigemptyset(&on_alarm.sa_mask);
  if (sigaction(SIGALRM, &on_alarm, nullptr) != 0) _exit(1);
  block_alarm();  // for the sleeping thread, which inherits the mask
  start_thread(sleep_tenths, nullptr);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  start_10hz_timer();
  for (;;) sleep_through(1);
}

}  // namespace

void register_floor_benchmarks() {
  benchmark::RegisterBenchmark("floor/sh_true_and_tails", sh_true_and_tails)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.3)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}

int start_wakeup_floor(int wakeups) {
  int pid = fork();
  if (pid != 0) return pid;
  if (wakeups == 1) run_one_wakeup();
  run_two_wakeups();
}
