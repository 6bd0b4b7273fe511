/*
 * Turns benchmark results into a printed summary of ratios and of targets met or missed.
 * ReportRuns stores one entry per benchmark name as the library reports runs; print_ratio_table
 * reads the filled map, so it belongs after the last report. Names and counters are matched by
 * string alone: an unknown benchmark gives a null pointer and an unknown counter reads as 0. The
 * printing code therefore tests a measured value for being above 0 before dividing by it.
 */
#include "tools/bench/bench_table.h"

#include <unistd.h>

#include <cstdio>

namespace {

typedef std::map<std::string, BENCH_RESULT> RESULTS;

// The pointer leads into `results` itself, so it holds only while the map keeps that entry.
const BENCH_RESULT* find(const RESULTS& results, const std::string& name) {
  auto found = results.find(name);
  return found == results.end() ? nullptr : &found->second;
}

// Accepts null, so callers may read counters of a benchmark that did not run; 0 stands for a
// missing run and a missing counter alike.
double counter(const BENCH_RESULT* r, const char* name) {
  if (!r) return 0;
  auto found = r->counters.find(name);
  return found == r->counters.end() ? 0 : found->second;
}

// The first column is the prefix of the counters paired() sets, "fork_sh" for "fork_sh_cpu_us". It
// must match the names in bench_runner.cc, or the row prints zeros.
const char* const kWays[][2] = {{"posix_spawn", "posix_spawn of the fake"},
                                {"vbm_popen", "vbm_popen (state query)"},
                                {"fork_sh", "old: fork, sh -c, 256 B reads"},
                                {"popen", "popen of the line"}};

void print_runner(const RESULTS& results, int mib) {
  const BENCH_RESULT* r = find(results, "runner/paired/" + std::to_string(mib));
  printf(
      "Runner per call, caller at %d MiB resident"
      "     CPU us   wall us  CPU/spawn wall/spawn\n",
      mib);
  if (!r) {
    printf("  not run\n");
    return;
  }
  // posix_spawn is the base of both ratios, so its own row shows 1.00; against its 200 us, a way
  // taking 500 us shows 2.50.
  double base_cpu = counter(r, "posix_spawn_cpu_us");
  double base_wall = counter(r, "posix_spawn_wall_us");
  for (const auto& way : kWays) {
    std::string name = way[0];
    double cpu = counter(r, (name + "_cpu_us").c_str());
    double wall = counter(r, (name + "_wall_us").c_str());
    printf("  %-40s %9.1f %9.1f", way[1], cpu, wall);
    if (base_cpu > 0 && base_wall > 0) {
      printf(" %9.2f %9.2f", cpu / base_cpu, wall / base_wall);
    }
    printf("\n");
  }
}

// The runner's caller CPU against posix_spawn of the fake.
constexpr double kRunnerTarget = 1.1;
// Own CPU per supervised second against the runtime's two wake-ups.
constexpr double kTwoWakeupTarget = 1.2;

// Each size that ran must keep the target by itself: ratios of 1.05 and 1.15 give NOT met against
// 1.1. A size without a base is skipped, and `any` keeps a run with no sizes from passing as met.
void print_runner_target(const RESULTS& results) {
  printf("Target: runner caller CPU <= %.1f x posix_spawn:", kRunnerTarget);
  bool met = true, any = false;
  for (int mib : {0, 64}) {
    const BENCH_RESULT* r =
        find(results, "runner/paired/" + std::to_string(mib));
    double base = counter(r, "posix_spawn_cpu_us");
    if (!r || base <= 0) continue;
    double ratio = counter(r, "vbm_popen_cpu_us") / base;
    printf(" %.2f at %d MiB;", ratio, mib);
    met = met && ratio <= kRunnerTarget;
    any = true;
  }
  printf(" %s\n\n", !any ? "not run" : met ? "met" : "NOT met");
}

void print_cpu_reading(const RESULTS& results) {
  printf(
      "VM CPU-time reading  (host processes)"
      "         tree us   scan us  scan/tree\n");
  double first = 0, last = 0;
  for (int n : {100, 1000, 5000}) {
    std::string suffix = "/" + std::to_string(n);
    const BENCH_RESULT* tree = find(results, "cpu_time/tree" + suffix);
    const BENCH_RESULT* scan = find(results, "cpu_time/scan" + suffix);
    if (!tree || !scan) {
      printf("  at %5d host processes: not run\n", n);
      continue;
    }
    // The counted figure comes from the benchmark, as the host may not have had exactly `n`
    // processes.
    printf("  at %5d (counted: %5.0f)                 %9.1f %9.1f %9.1f\n", n,
           counter(tree, "host_processes"), tree->cpu_us, scan->cpu_us,
           tree->cpu_us > 0 ? scan->cpu_us / tree->cpu_us : 0);
    // The sizes go up, so `first` keeps the reading at the smallest size that ran and `last` ends
    // at the largest. Readings of 40 us and 50 us give 1.25, within 1.5.
    if (first == 0) first = tree->cpu_us;
    last = tree->cpu_us;
  }
  if (first > 0) {
    printf(
        "Target: reading independent of the host's process count: "
        "tree at the most / at the fewest = %.2f; %s\n\n",
        last / first, last / first <= 1.5 ? "met (within 1.5)" : "NOT met");
  }
}

// Two rows of benchmarks: the CPU time of one call and a counter of it.
struct TWO_ROWS {
  const char* header;
  const char* rows[2][2];  // benchmark name, label
  const char* counter;
  double scale;  // the counter is printed divided by it
};

// A missing benchmark costs only its own row; the other one still prints.
void print_two_rows(const RESULTS& results, const TWO_ROWS& table) {
  printf("%s\n", table.header);
  for (const auto& row : table.rows) {
    const BENCH_RESULT* r = find(results, row[0]);
    if (!r) {
      printf("  %-38s not run\n", row[1]);
      continue;
    }
    printf("  %-38s %9.1f %9.2f\n", row[1], r->cpu_us,
           counter(r, table.counter) / table.scale);
  }
  printf("\n");
}

// The library derives bytes_per_second from SetBytesProcessed; the scale turns 250,000,000 into
// 250.00 MB/s.
const TWO_ROWS kXml = {
    "XML reader on init_data_full.xml         us per file      MB/s",
    {{"xml/tokens", "tokens only (XML_READER)"},
     {"xml/init_data", "parse_init_data_file"}},
    "bytes_per_second",
    1e6};

const TWO_ROWS kGraphics = {
    "graphics_status.xml, saved once a pass      CPU us KiB to disk",
    {{"graphics/in_place", "written in place, cut to length"},
     {"graphics/truncated", "old: truncated and written"}},
    "disk_kib_per_save",
    1};

// One showvminfo of a real VirtualBox, CPU ms: VBoxManage, VBoxSVC and
// VBoxXPCOMIPCD together, as measured once on a quiet host.
constexpr double kRealCallCpuMs = 83;

// VBoxManage calls per minute of supervision, and what they cost the host
// beside keldrun's own CPU, for the cadence of now and a poll a second.
void print_cadence(const RESULTS& results) {
  const BENCH_RESULT* real = find(results, "real_vbox/showvminfo");
  double call_ms = real ? counter(real, "cpu_ms") : kRealCallCpuMs;
  printf(
      "VBoxManage calls of a running job, and the host CPU per supervised "
      "second\nthey make with keldrun's own (%.1f ms a real call%s; old: a "
      "poll a second)\n  %-36s %9s %9s %9s\n",
      call_ms, real ? ", measured" : ", the README's figure", "", "calls/min",
      "CPU ms/s", "old ms/s");
  const char* const rows[][2] = {
      {"program/cpu_per_second", "quiet guest"},
      {"program/guest_log_lines", "guest writing a log line a second"}};
  for (const auto& row : rows) {
    const BENCH_RESULT* r = find(results, row[0]);
    if (!r) {
      printf("  %-36s not run\n", row[1]);
      continue;
    }
    // Everything is brought to ms per supervised second. With 6 calls a minute at 83 ms, the calls
    // make 6 / 60 * 83 = 8.3 ms, and an own CPU of 500 us brings that to 8.80. The old column
    // assumes one call a second and keeps the same own CPU: 83.50.
    double own_ms = counter(r, "cpu_us_per_s") / 1e3;
    double per_min = counter(r, "vbox_calls_per_min");
    printf("  %-36s %9.1f %9.2f %9.2f\n", row[1], per_min,
           own_ms + per_min / 60 * call_ms, own_ms + call_ms);
  }
  printf("\n");
}

}  // namespace

// Off a terminal the tabular layout stays but the colour goes, so that redirected output holds no
// escape codes.
TABLE_REPORTER::TABLE_REPORTER()
    : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

void TABLE_REPORTER::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // With repetitions the library also reports aggregates such as mean and stddev, and possibly
    // the single runs; only the median is kept. A benchmark run once has no aggregates, so its one
    // run is taken.
    bool wanted = run.run_type == Run::RT_Aggregate
                      ? run.aggregate_name == "median"
                      : run.repetitions <= 1;
    // A run ended by SkipWithError, as when paired() gets no answer, stores nothing, so its
    // figures cannot enter a ratio.
    if (!wanted || run.error_occurred) continue;
    // The full benchmark name would also carry parts such as min_time and repeats. Function name
    // and arguments alone give "runner/paired/64", the key print_runner looks up.
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    // The multiplier is units per second: for milliseconds this is 1e6 / 1e3 = 1000, so 2.5 ms is
    // stored as 2500 us.
    double to_us = 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    BENCH_RESULT& r = results[name];
    r.real_us = run.GetAdjustedRealTime() * to_us;
    r.cpu_us = run.GetAdjustedCPUTime() * to_us;
    for (const auto& item : run.counters) r.counters[item.first] = item.second;
  }
}

// Each section handles its own missing benchmarks, so a filtered run still prints the rest.
void print_ratio_table(const RESULTS& results) {
  printf(
      "\n==== keldrun: what supervision costs (medians of one run) ====\n\n");
  print_runner(results, 0);
  print_runner(results, 64);
  print_runner_target(results);
  print_cpu_reading(results);
  print_two_rows(results, kXml);
  print_two_rows(results, kGraphics);

  const BENCH_RESULT* spawn = find(results, "floor/sh_true_and_tails");
  const BENCH_RESULT* own = find(results, "program/cpu_per_second");
  double one_wakeup = counter(own, "one_wakeup_us_per_s");
  double two_wakeups = counter(own, "two_wakeups_us_per_s");
  // A floor needs both the commands' CPU and the wake-up's: 600 us and 150 us make 750 us. With
  // either missing it stays 0, which the checks below take as unknown.
  double floor = spawn && one_wakeup > 0 ? spawn->cpu_us + one_wakeup : 0;
  double two_floor = spawn && two_wakeups > 0 ? spawn->cpu_us + two_wakeups : 0;
  printf(
      "Floor of the design, CPU us per supervised second (the wake-ups "
      "beside keldrun,\nin the same window)\n");
  if (spawn) {
    printf("  one sh -c true through a pipe + 24 KiB of log tails %9.1f\n",
           spawn->cpu_us);
  }
  printf("  a thread woken by a 10 Hz interval timer          %9.1f\n",
         one_wakeup);
  printf("  floor, one wake-up per tick                       %9.1f\n", floor);
  printf(
      "  the runtime's two wake-ups per tick: SIGALRM on the sleeping\n"
      "    main thread, and a thread sleeping 0.1 s          %9.1f\n",
      two_wakeups);
  printf("  floor, two wake-ups per tick                      %9.1f\n\n",
         two_floor);

  print_cadence(results);
  printf("Whole program\n");
  // An own CPU of 900 us over a floor of 750 us gives 1.20, within the target of 1.5.
  if (own && floor > 0) {
    double per_second = counter(own, "cpu_us_per_s");
    printf("  own CPU per supervised second %9.1f us\n", per_second);
    printf("    = %.2f x the one-wake-up floor; target <= 1.5: %s\n",
           per_second / floor,
           per_second / floor <= 1.5
               ? "met"
               : "NOT met (the runtime samples the CPU time on the main thread "
                 "by SIGALRM besides the timer thread's tick: two wake-ups per "
                 "tick)");
    if (two_floor > 0) {
      printf("    = %.2f x the two-wake-up floor; target <= %.1f: %s\n",
             per_second / two_floor, kTwoWakeupTarget,
             per_second / two_floor <= kTwoWakeupTarget ? "met" : "NOT met");
    }
    printf(
        "  the same run: peak RSS %.2f MiB, RSS growth over the window "
        "%.2f MiB\n",
        counter(own, "peak_rss_mib"), counter(own, "rss_growth_mib"));
  } else {
    printf("  own CPU per supervised second: not run\n");
  }
  const BENCH_RESULT* real = find(results, "real_vbox/showvminfo");
  if (real && own) {
    // Times 1e3, the CPU ms match the unit of cpu_us_per_s: 83 ms against 1,000 us per second is
    // 83 x.
    double cpu_ms = counter(real, "cpu_ms");
    printf(
        "  one showvminfo --machinereadable against a real VirtualBox: %.1f ms "
        "wall, %.1f ms CPU\n    (VBoxManage %.1f, VBoxSVC %.1f, VBoxXPCOMIPCD "
        "%.1f) = %.0f x keldrun's own CPU per supervised second\n",
        counter(real, "wall_ms"), cpu_ms, counter(real, "vboxmanage_cpu_ms"),
        counter(real, "vboxsvc_cpu_ms"), counter(real, "ipcd_cpu_ms"),
        counter(own, "cpu_us_per_s") > 0
            ? cpu_ms * 1e3 / counter(own, "cpu_us_per_s")
            : 0);
  } else {
    printf(
        "  one showvminfo against a real VirtualBox: not run (set "
        "KELDRUN_REAL_VBOX)\n");
  }
  const BENCH_RESULT* rss = find(results, "program/peak_rss");
  if (rss) {
    double peak = counter(rss, "peak_rss_mib");
    // In KiB to match the limit: growth of 0.05 MiB is 51 KiB and passes, 0.07 MiB is 72 KiB and
    // fails whatever the peak.
    double growth_kib = counter(rss, "growth_mib") * 1024;
    // A page or two is the allocator settling, not growth.
    printf(
        "  peak RSS over 10,000 passes (scripted controller) %.2f MiB, "
        "RSS growth from pass 5,000 %.0f KiB; target <= 4 MiB, no growth "
        "(<= 64 KiB): %s\n",
        peak, growth_kib, peak <= 4 && growth_kib <= 64 ? "met" : "NOT met");
  } else {
    printf("  peak RSS over 10,000 passes: not run\n");
  }
  const BENCH_RESULT* latency = find(results, "program/suspend_latency");
  if (latency) {
    // Only p99 decides the target; a maximum above 1.1 s does not fail it alone.
    double p99 = counter(latency, "p99_s");
    printf(
        "  suspend/resume/quit to VBoxManage command over %.0f requests: "
        "p50 %.3f s, p99 %.3f s, max %.3f s; target p99 <= 1.1 s: %s\n",
        counter(latency, "requests"), counter(latency, "p50_s"), p99,
        counter(latency, "max_s"), p99 <= 1.1 ? "met" : "NOT met");
  } else {
    printf("  suspend/quit to VBoxManage command latency: not run\n");
  }
}
