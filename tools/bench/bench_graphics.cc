// graphics_status.xml, saved once a pass: written in place against the
// file truncated and written again, in CPU and in bytes sent to the disk
// (ext4 flushes a file truncated to nothing when it is closed).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/graphics.h"
#include "tools/bench/bench_main.h"
#include "tools/bench/proc_files.h"
#include "util/files.h"

namespace {

const char* const kFile = "graphics_status.xml";

// Bytes this process made the storage layer write so far; -1 without
// task I/O accounting.
double disk_bytes_written() {
  return proc_field("/proc/self/io", "write_bytes");
}

void count_disk(benchmark::State& state, double before) {
  double after = disk_bytes_written();
  if (before < 0 || after < 0) return;
  state.counters["disk_kib_per_save"] =
      (after - before) / 1024 / static_cast<double>(state.iterations());
}

void in_place(benchmark::State& state) {
  unlink(kFile);
  double before = disk_bytes_written();
  int result = 0;
  double seconds = 0;
  for (auto _ : state) {
    result |= save_graphics_status(seconds, seconds, 0.5);
    seconds += 1;
  }
  count_disk(state, before);
  if (result != 0) state.SkipWithError("save_graphics_status failed");
}

// The old way: create or truncate, print, close.
void truncated(benchmark::State& state) {
  save_graphics_status(1, 1, 0.5);
  std::string text;
  load_file_text(kFile, text);
  unlink(kFile);
  double before = disk_bytes_written();
  for (auto _ : state) {
    FILE* file = fopen(kFile, "we");
    if (!file) break;
    fprintf(file, "%s", text.c_str());
    fclose(file);
  }
  count_disk(state, before);
  if (text.empty()) state.SkipWithError("no text to write");
}

}  // namespace

void register_graphics_benchmarks() {
  benchmark::RegisterBenchmark("graphics/in_place", in_place)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(300);
  benchmark::RegisterBenchmark("graphics/truncated", truncated)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(300);
}
