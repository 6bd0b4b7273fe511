// keldrun itself, started by the client simulator with the VirtualBox
// simulator on PATH: its own CPU per second of supervising a running VM
// (its threads only; VBoxManage and the VM are children and not counted),
// beside the two wake-up floors measured in the same window.
// Needs the monitoring loop: a keldrun that ends at once is reported so.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/bench/bench_main.h"
#include "tools/bench/proc_files.h"
#include "util/files.h"
#include "util/procinfo.h"

namespace {

const double kWindowSeconds = 20;  // of supervision measured

double monotonic_seconds() { return clock_seconds(CLOCK_MONOTONIC); }

// A "Vm...:" value of /proc/<pid>/status in MiB (0 when missing).
double status_mib(int pid, const char* field) {
  double kib = proc_field("/proc/" + std::to_string(pid) + "/status", field);
  return kib > 0 ? kib / 1024 : 0;
}

// The descendant of this process whose name is `name`, or 0.
int descendant_named(const char* name) {
  std::vector<int> pids;
  list_descendants(getpid(), pids);
  for (int pid : pids) {
    std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
    if (comm == std::string(name) + "\n") return pid;
  }
  return 0;
}

bool alive(int pid) {
  char state = process_state(pid);
  return state != 0 && state != 'Z';
}

// The demo guest with a line for the VM log every second beside it.
std::string chatty_guest(const std::string& slot) {
  std::string path = slot + ".guest.sh";
  replace_file(path.c_str(),
               "#!/bin/sh\n"
               "while :; do echo tick >> \"$VBOXSIM_GUEST_LOG\"; sleep 1; "
               "done &\n"
               "exec " KELDRUN_BENCH_EXAMPLES "/demo_guest.sh\n");
  chmod(path.c_str(), 0755);
  return path;
}

// The demo job with its guest working for ten minutes, no checkpoint on
// the way, and `scenario` (may be empty) recorded into `record`; with
// `guest_lines` its guest also writes a VM log line a second.
int start_client(const std::string& slot, const std::string& scenario,
                 const std::string& record, bool guest_lines = false) {
  std::string path = std::string(KELDRUN_BENCH_VBOXSIM_DIR) + ":" +
                     (getenv("PATH") ? getenv("PATH") : "");
  std::string guest =
      (guest_lines ? chatty_guest(slot)
                   : std::string(KELDRUN_BENCH_EXAMPLES) + "/demo_guest.sh") +
      "=vm_image.vdi";
  std::vector<std::string> args = {
      "orvik-clientsim",
      "--slot",
      slot,
      "--file",
      std::string(KELDRUN_BENCH_EXAMPLES) + "/vbox_job.xml",
      "--symlink",
      guest,
      "--init",
      "checkpoint_period=100000",
      "--quiet",
      "--record",
      record};
  if (!scenario.empty()) args.insert(args.end(), {"--scenario", scenario});
  args.insert(args.end(), {"--", KELDRUN_BENCH_KELDRUN});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int pid = fork();
  if (pid == 0) {
    setenv("PATH", path.c_str(), 1);
    setenv("VBOX_USER_HOME", (slot + ".vbox").c_str(), 1);
    setenv("KELDRUN_DEMO_STEPS", "600", 1);
    // Its summary is not the benchmark's.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execv(KELDRUN_BENCH_CLIENTSIM, argv.data());
    _exit(127);
  }
  return pid;
}

// Ends the client (which stops keldrun), then whatever VM processes the
// simulator left; the benchmark is their subreaper.
void end_run(int client) {
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);
  std::vector<int> rest;
  list_descendants(getpid(), rest);
  for (int pid : rest) kill(pid, SIGKILL);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  for (int pid : rest) waitpid(pid, nullptr, 0);
}

// The real time of a record of the simulator's command log ("call PID
// 2026-...T..:..:..123Z: ..."); -1 for any other line.
double call_time(const char* line) {
  tm parts = {};
  long nanos = 0;
  int pid = 0;
  if (sscanf(line, "call %d %d-%d-%dT%d:%d:%d.%ld", &pid, &parts.tm_year,
             &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
             &parts.tm_sec, &nanos) != 8) {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<double>(timegm(&parts)) + nanos / 1e9;
}

// The simulator's calls whose record was written between the real times
// `from` and `to`.
int calls_between(const std::string& log, double from, double to) {
  int count = 0;
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos;
       at = end + 1) {
    double real = call_time(log.c_str() + at);
    if (real >= from && real <= to) count++;
  }
  return count;
}

void cpu_per_second(benchmark::State& state, bool guest_lines) {
  double per_second = 0;
  for (auto _ : state) {
    char slot_path[4096];
    absolute_path_of(guest_lines ? "chatty_slot" : "program_slot", slot_path);
    const std::string slot = slot_path;
    int client = start_client(slot, "", slot + ".record", guest_lines);
    // Supervising: keldrun runs and has started the VM.
    int keldrun = 0;
    for (double end = monotonic_seconds() + 120; monotonic_seconds() < end;) {
      if (!keldrun) keldrun = descendant_named("keldrun");
      if (keldrun && read_text(slot + "/vbox_replay.txt").find("startvm") !=
                         std::string::npos) {
        break;
      }
      sleep_through(0.1);
    }
    int floors[2] = {start_wakeup_floor(1), start_wakeup_floor(2)};
    sleep_through(5);  // past the online wait and the hand-over
    double cpu0 = keldrun ? own_cpu_seconds(keldrun) : -1;
    double floor0[2] = {own_cpu_seconds(floors[0]), own_cpu_seconds(floors[1])};
    double wall0 = monotonic_seconds();
    double real0 = clock_seconds(CLOCK_REALTIME);
    double rss0 = keldrun ? status_mib(keldrun, "VmRSS") : 0;
    sleep_through(kWindowSeconds);
    double cpu1 = keldrun && alive(keldrun) ? own_cpu_seconds(keldrun) : -1;
    double floor1[2] = {alive(floors[0]) ? own_cpu_seconds(floors[0]) : -1,
                        alive(floors[1]) ? own_cpu_seconds(floors[1]) : -1};
    double wall1 = monotonic_seconds();
    double real1 = clock_seconds(CLOCK_REALTIME);
    for (int pid : floors) {
      if (pid > 0) kill(pid, SIGKILL);
      if (pid > 0) waitpid(pid, nullptr, 0);
    }
    if (cpu1 >= 0) {
      state.counters["peak_rss_mib"] = status_mib(keldrun, "VmHWM");
      state.counters["rss_growth_mib"] = status_mib(keldrun, "VmRSS") - rss0;
    }
    end_run(client);
    if (cpu0 < 0 || cpu1 < 0) {
      state.SkipWithError(
          "keldrun was not supervising for the whole window (no monitoring "
          "loop in this build, or the job ended)");
      break;
    }
    if (floor0[0] < 0 || floor0[1] < 0 || floor1[0] < 0 || floor1[1] < 0) {
      state.SkipWithError("a wake-up floor process did not run");
      break;
    }
    double wall = wall1 - wall0;
    per_second = (cpu1 - cpu0) / wall;
    state.counters["vbox_calls_per_min"] =
        calls_between(read_text(slot + ".vbox/vboxsim-commands.log"), real0,
                      real1) /
        wall * 60;
    state.counters["one_wakeup_us_per_s"] =
        (floor1[0] - floor0[0]) / wall * 1e6;
    state.counters["two_wakeups_us_per_s"] =
        (floor1[1] - floor0[1]) / wall * 1e6;
  }
  state.counters["cpu_us_per_s"] = per_second * 1e6;
}

const int kRequests = 200;        // suspends and resumes, taking turns
const double kFirstRequest = 20;  // seconds after the start
const double kRequestSpacing = 1.5;

// Seconds since boot at which `pid` started (to the clock tick, 10 ms).
double start_since_boot(int pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  const char* field = stat.c_str() + close + 2;
  // Field 22 is the 20th after the name.
  for (int i = 0; i < 19 && field; ++i) {
    field = strchr(field, ' ');
    if (field) field++;
  }
  return field ? strtod(field, nullptr) / sysconf(_SC_CLK_TCK) : -1;
}

struct TIMED {
  double at;         // seconds since boot
  std::string what;  // "pause", "resume" or "savestate"
};

// The client's requests from its record ("<seconds> <channel> out <text>"),
// scenario time 0 being `start` seconds since boot.
std::vector<TIMED> requests_of(const std::string& record, double start) {
  std::vector<TIMED> out;
  const char* names[][2] = {{"out <suspend/>", "pause"},
                            {"out <resume/>", "resume"},
                            {"out <quit/>", "savestate"}};
  size_t at = 0;
  for (size_t end; (end = record.find('\n', at)) != std::string::npos;
       at = end + 1) {
    std::string line = record.substr(at, end - at);
    for (const auto& name : names) {
      if (line.find(name[0]) != std::string::npos) {
        out.push_back({start + strtod(line.c_str(), nullptr), name[1]});
      }
    }
  }
  return out;
}

// The simulator's controlvm calls ("call PID 2026-...T..:..:..123Z: ...")
// in seconds since boot.
std::vector<TIMED> commands_of(const std::string& log) {
  std::vector<TIMED> out;
  double boot_in_real =
      clock_seconds(CLOCK_REALTIME) - clock_seconds(CLOCK_BOOTTIME);
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos;
       at = end + 1) {
    std::string line = log.substr(at, end - at);
    if (line.compare(0, 5, "call ") != 0) continue;
    if (line.find("\"controlvm\"") == std::string::npos) continue;
    double real = call_time(line.c_str());
    if (real < 0) continue;
    for (const char* what : {"pause", "resume", "savestate", "poweroff"}) {
      if (line.find("\"" + std::string(what) + "\"") != std::string::npos) {
        out.push_back({real - boot_in_real, what});
      }
    }
  }
  return out;
}

void suspend_latency(benchmark::State& state) {
  std::vector<double> latencies;
  for (auto _ : state) {
    char slot_path[4096];
    absolute_path_of("latency_slot", slot_path);
    const std::string slot = slot_path;
    std::string scenario;
    double last = kFirstRequest;
    for (int i = 0; i < kRequests; ++i) {
      last = kFirstRequest + i * kRequestSpacing;
      scenario += std::to_string(last) + (i % 2 ? " resume;" : " suspend;");
    }
    scenario += std::to_string(last + 3) + " quit";
    int client = start_client(slot, scenario, slot + ".record");
    int keldrun = 0;
    for (double end = monotonic_seconds() + 30; !keldrun;) {
      keldrun = descendant_named("keldrun");
      if (monotonic_seconds() > end) break;
      sleep_through(0.01);
    }
    double start = keldrun ? start_since_boot(keldrun) : -1;
    int status = 0;
    waitpid(client, &status, 0);
    end_run(client);
    std::vector<TIMED> asked = requests_of(read_text(slot + ".record"), start);
    std::vector<TIMED> done =
        commands_of(read_text(slot + ".vbox/vboxsim-commands.log"));
    size_t next = 0;
    for (const TIMED& request : asked) {
      while (next < done.size() &&
             (done[next].at < request.at || done[next].what != request.what))
        next++;
      if (next == done.size()) break;
      latencies.push_back(done[next].at - request.at);
      next++;
    }
    if (start < 0 || latencies.size() != asked.size() ||
        static_cast<int>(asked.size()) != kRequests + 1) {
      state.SkipWithError("not every request was carried out by a command");
      break;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    size_t n = latencies.size();
    state.counters["p50_s"] = latencies[(n - 1) / 2];
    state.counters["p99_s"] = latencies[(99 * n + 99) / 100 - 1];
    state.counters["max_s"] = latencies.back();
    state.counters["requests"] = static_cast<double>(n);
  }
}

// The passes run in a process of their own, so that the peak is theirs.
void peak_rss(benchmark::State& state) {
  long hwm_half = 0, hwm = 0, rss_half = 0, rss = 0;
  int status = -1;
  for (auto _ : state) {
    FILE* pipe = popen(KELDRUN_BENCH_PASSES, "re");
    if (!pipe) break;
    if (fscanf(pipe, "%ld %ld %ld %ld", &hwm_half, &hwm, &rss_half, &rss) != 4)
      hwm = 0;
    status = pclose(pipe);
  }
  if (status != 0 || hwm <= 0) {
    state.SkipWithError("the passes did not run to the end");
    return;
  }
  state.counters["peak_rss_mib"] = hwm / 1024.0;
  state.counters["growth_mib"] = (rss - rss_half) / 1024.0;
}

}  // namespace

void register_program_benchmarks() {
  benchmark::RegisterBenchmark("program/cpu_per_second", cpu_per_second, false)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("program/guest_log_lines", cpu_per_second, true)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("program/peak_rss", peak_rss)->Iterations(1);
  benchmark::RegisterBenchmark("program/suspend_latency", suspend_latency)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}
