// keldrun killed with SIGKILL at many moments of a short job and started
// again in the same slot each time, as a client restarts a task whose
// program died. The client simulator runs each start; the VM the killed
// instance left behind keeps running, as it would under VirtualBox, and the
// next instance must take it over. The commands the killed instance had in
// flight are let finish before the restart, as a client restarts a task
// only after a pause.
//
// KELDRUN_KILL_COUNT sets the number of kills (default 100); a seed from
// KELDRUN_KILL_SEED repeats a sequence of moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/kill_harness.h"
#include "tests/e2e/kill_moments.h"
#include "tests/e2e/sim_client.h"

namespace {

constexpr int kKillsPerJob = 50;
// Kills of a job that wait for a checkpoint of the loop, ~20 s into a run.
constexpr int kLongKills[] = {1, 26};
constexpr char kStateTemp[] = "vbox_checkpoint.xml.tmp";

int env_int(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t)
      .count();
}

// How one start ended.
struct RUN_END {
  bool killed = false;
  bool on_time = false;   // killed at its moment, not after the deadline
  bool mid_save = false;  // the state file's replacement was left behind
  std::string client_out;
  std::string log;  // this run's part of stderr.txt
};

class KILL_RESTART_TEST : public SIM_CLIENT_TEST {
 protected:
  void SetUp() override {
    SIM_CLIENT_TEST::SetUp();
    write_file("guest.sh", kill_guest_script());
    chmod("guest.sh", 0755);
    // An image dated 0 seeds the checkpoint offset the same in every run.
    struct timespec times[2] = {{0, 0}, {0, 0}};
    utimensat(AT_FDCWD, "guest.sh", times, 0);
    write_file("vbox_job.xml", kill_job_text());
    seed = static_cast<unsigned>(
        env_int("KELDRUN_KILL_SEED", static_cast<int>(time(nullptr) % 100000)));
    random.seed(seed);
  }
  void TearDown() override {
    if (client > 0) {
      kill(client, SIGTERM);  // it stops keldrun and removes its segment
      waitpid(client, nullptr, 0);
    }
    SIM_CLIENT_TEST::TearDown();
  }

  std::string job_slot() { return slot + "/job" + std::to_string(job); }
  std::string vm_state() {
    std::string info =
        vboxmanage("showvminfo " + vm_name + " --machinereadable");
    size_t at = info.find("VMState=\"");
    if (at == std::string::npos) return "";
    at += 9;
    return info.substr(at, info.find('"', at) - at);
  }
  int needs_now() {
    int needs = 0;
    if (vboxmanage("list vms").find(vm_name) == std::string::npos ||
        access((job_slot() + "/vbox_vm_building").c_str(), F_OK) == 0) {
      needs |= FRESH;
    }
    std::string state = vm_state();
    if (state == "running" || state == "paused") needs |= LEFT;
    if (read_checkpoint(job_slot() + "/vbox_checkpoint.xml").cpu > 0) {
      needs |= RESTORES;
    }
    if (access((job_slot() + "/shared/completed").c_str(), F_OK) == 0) {
      needs |= DONE;
    }
    return needs;
  }
  // The LONG moments in turn, from a random one on.
  const MOMENT& next_long() {
    std::vector<const MOMENT*> all;
    for (const MOMENT& m : moments()) {
      if (m.needs & LONG) all.push_back(&m);
    }
    if (long_turn < 0) {
      long_turn = std::uniform_int_distribution<int>(0, all.size() - 1)(random);
    }
    return *all[long_turn++ % all.size()];
  }
  // A moment that fits the slot as it is, LONG ones left out; with `only`
  // set one that needs it.
  const MOMENT& pick(int only) {
    std::vector<const MOMENT*> fit;
    int have = needs_now();
    for (const MOMENT& m : moments()) {
      if ((m.needs & LONG) || (only && (m.needs & only) == 0)) continue;
      int state_needs = m.needs & (FRESH | LEFT | RESTORES | DONE);
      if ((have & state_needs) != state_needs) continue;
      for (int i = 0; i < m.weight; i++) fit.push_back(&m);
    }
    if (fit.empty()) return pick(0);
    return *fit[std::uniform_int_distribution<size_t>(0,
                                                      fit.size() - 1)(random)];
  }

  RUN_END run(const MOMENT* moment);
  void check_slot_and_registry(const RUN_END& end, const std::string& what);

  unsigned seed = 0;
  std::mt19937 random;
  int job = 1;
  int long_turn = -1;
  pid_t client = 0;
  double max_elapsed = 0;  // the state file's elapsed time, highest seen
  std::map<std::string, std::pair<int, int>> tally;  // on time, late
  std::vector<int> keys;                             // segments of the runs
};

// One start under the client simulator; with `moment`, killed there.
RUN_END KILL_RESTART_TEST::run(const MOMENT* moment) {
  RUN_END end;
  const std::string dir = job_slot();
  mkdir(dir.c_str(), 0755);
  FILE_TAIL tail(dir + "/stderr.txt");
  tail.restart();
  DIR_WATCH watch(dir);
  std::vector<std::string> argv = {CLIENTSIM_BINARY,
                                   "--slot",
                                   dir,
                                   "--file",
                                   slot + "/vbox_job.xml",
                                   "--symlink",
                                   slot + "/guest.sh=vm_image.vdi",
                                   "--init",
                                   "checkpoint_period=2",
                                   "--quiet",
                                   "--timeout",
                                   "300"};
  if (moment && (moment->needs & QUIT)) {
    double at = 1.6 + std::uniform_real_distribution<double>(0, 1.2)(random);
    argv.push_back("--scenario");
    argv.push_back(std::to_string(at) + " quit");
  }
  argv.push_back("--");
  argv.push_back(KELDRUN_BINARY);
  const std::string out_path = slot + "/client.out";
  client = start_child(argv, out_path);
  pid_t keldrun = 0;
  auto started = std::chrono::steady_clock::now();
  while (!keldrun && seconds_since(started) < 20) {
    keldrun = child_named(client, "keldrun");
    if (!keldrun) usleep(200);
  }
  EXPECT_GT(keldrun, 0) << "keldrun did not start";

  if (moment && keldrun > 0) {
    const double deadline = (moment->needs & LONG) ? 60 : 30;
    const std::vector<std::string> command = words_of(moment->command);
    // Armed from the start: the lock may not be taken yet when it fires.
    const bool at_start = !*moment->after_log && command.empty();
    bool armed = !*moment->after_log;
    double fire_at = -1;
    double last_state_look = 0;
    auto armed_at = started;
    for (;;) {
      if (!process_alive(keldrun)) break;  // it ended by itself
      if (!armed &&
          tail.update().find(moment->after_log) != std::string::npos) {
        armed = true;
        armed_at = std::chrono::steady_clock::now();
        if (moment->jitter_ms > 0) {
          fire_at =
              std::uniform_int_distribution<int>(0, moment->jitter_ms)(random) /
              1000.0;
        }
      }
      bool saved = watch.saw(kStateTemp, 0);
      bool fire = false;
      if (armed) {
        if (!command.empty()) {
          fire = command_running(keldrun, command);
        } else if (moment->state_file) {
          fire = saved;
        } else {
          fire = seconds_since(armed_at) >= fire_at;
        }
      }
      bool late = seconds_since(started) > deadline;
      if (fire || late) {
        std::vector<pid_t> in_flight = command_processes(keldrun);
        if (!at_start) {
          EXPECT_EQ(lock_holder(dir + "/orvik_lockfile"), keldrun)
              << "the slot lock is not held";
        }
        kill(keldrun, SIGKILL);
        end.killed = true;
        end.on_time = fire;
        // The kill fell between the replacement's opening and its rename.
        end.mid_save = moment->state_file &&
                       access((dir + "/" + kStateTemp).c_str(), F_OK) == 0;
        // What the killed instance started ends by itself.
        auto killed_at = std::chrono::steady_clock::now();
        for (pid_t pid : in_flight) {
          while (process_alive(pid) && seconds_since(killed_at) < 60) {
            usleep(1000);
          }
        }
        break;
      }
      if (seconds_since(started) - last_state_look > 0.02) {
        last_state_look = seconds_since(started);
        CHECKPOINT_TEXT c = read_checkpoint(dir + "/vbox_checkpoint.xml");
        EXPECT_TRUE(!c.present || c.whole) << "state file cut off";
        EXPECT_GE(c.elapsed, max_elapsed) << "elapsed time went back";
      }
      usleep(200);
    }
  }
  int status = 0;
  waitpid(client, &status, 0);
  client = 0;
  end.client_out = read_file(out_path);
  end.log = tail.update();
  size_t key_at = end.client_out.find("segment: key ");
  if (key_at != std::string::npos) {
    keys.push_back(atoi(end.client_out.c_str() + key_at + 13));
  }
  EXPECT_NE(end.client_out.find(" removed\n"), std::string::npos)
      << end.client_out;
  if (end.killed) {
    EXPECT_NE(end.client_out.find("program: killed by signal 9"),
              std::string::npos)
        << end.client_out;
  }
  return end;
}

void KILL_RESTART_TEST::check_slot_and_registry(const RUN_END& end,
                                                const std::string& what) {
  SCOPED_TRACE(what);
  const std::string dir = job_slot();
  CHECKPOINT_TEXT c = read_checkpoint(dir + "/vbox_checkpoint.xml");
  EXPECT_TRUE(!c.present || c.whole) << read_file(dir + "/vbox_checkpoint.xml");
  EXPECT_GE(c.elapsed, max_elapsed) << "elapsed time went back";
  if (c.elapsed > max_elapsed) max_elapsed = c.elapsed;
  // The killed instance's lock went with it.
  EXPECT_EQ(end.log.find("Can't acquire lockfile"), std::string::npos)
      << end.log;
  std::string vms = vboxmanage("list vms");
  size_t lines = 0;
  for (char ch : vms) lines += ch == '\n';
  EXPECT_LE(lines, 1u) << vms;
  if (lines == 1) {
    EXPECT_NE(vms.find(vm_name), std::string::npos) << vms;
  }
  std::string hdds = vboxmanage("list hdds");
  size_t media = 0;
  for (size_t at = hdds.find("UUID:"); at != std::string::npos;
       at = hdds.find("UUID:", at + 1)) {
    if (at == 0 || hdds[at - 1] == '\n') media++;
  }
  EXPECT_LE(media, 1u) << hdds;
  if (media == 1) {
    EXPECT_NE(hdds.find(dir + "/vm_image.vdi"), std::string::npos) << hdds;
  }
  EXPECT_LE(vm_processes("VBOX_USER_HOME=" + vbox_home), 1);
}

}  // namespace

TEST_F(KILL_RESTART_TEST, JobSurvivesKillsAtEveryMomentAndCompletes) {
  const int count = env_int("KELDRUN_KILL_COUNT", 100);
  SCOPED_TRACE("KELDRUN_KILL_SEED=" + std::to_string(seed));
  auto began = std::chrono::steady_clock::now();
  int kills = 0;
  int runs = 0;
  int mid_saves = 0;
  while (kills < count && !HasFailure()) {
    // One job: a kill while the VM is built, then quick kills and two long
    // runs for checkpoints of the loop, then a run to the job's end (unless
    // the guest got there first).
    bool done = false;
    int tear_down_kills = 0;
    for (int k = 0; k < kKillsPerJob && kills < count && !done && !HasFailure();
         k++) {
      bool long_kill = false;
      for (int at : kLongKills) long_kill = long_kill || k == at;
      // Once the guest is done, the first starts are killed in the tear-down.
      bool tear_down =
          !long_kill && (needs_now() & DONE) && tear_down_kills < 2;
      tear_down_kills += tear_down;
      const MOMENT& m = long_kill   ? next_long()
                        : tear_down ? pick(DONE)
                                    : pick(k == 0 ? FRESH : 0);
      std::string what = "job " + std::to_string(job) + ", kill " +
                         std::to_string(kills + 1) + " at " + m.name;
      auto run_began = std::chrono::steady_clock::now();
      RUN_END end = run(&m);
      runs++;
      check_slot_and_registry(end, what);
      printf("%s: %s (%.1f s)\n", what.c_str(),
             !end.killed   ? "ended by itself"
             : end.on_time ? "killed"
                           : "killed after the deadline",
             seconds_since(run_began));
      if (end.mid_save) {
        printf("  (in the middle of the state file's save)\n");
        mid_saves++;
      }
      fflush(stdout);
      if (end.killed) {
        kills++;
        (end.on_time ? tally[m.name].first : tally[m.name].second)++;
        continue;
      }
      // It ended by itself: the guest completed, or a quit came first (in
      // the bring-up it gives the clean-up reason).
      MARKER_FILE finish = read_marker(job_slot(), "orvik_finish_called");
      MARKER_FILE temporary = read_marker(job_slot(), "orvik_temporary_exit");
      if (finish.present) {
        EXPECT_EQ(finish.text.substr(0, 2), "0\n") << what << end.log;
        done = true;
      } else {
        EXPECT_TRUE((m.needs & QUIT) && temporary.present &&
                    temporary.text.compare(0, 6, "86400\n") == 0)
            << what << "\n"
            << end.client_out << end.log;
      }
    }
    if (!done && !HasFailure()) {
      RUN_END end = run(nullptr);
      runs++;
      check_slot_and_registry(end,
                              "job " + std::to_string(job) + " to its end");
    }
    if (HasFailure()) break;
    // The job completed through its trigger and left nothing registered.
    MARKER_FILE finish = read_marker(job_slot(), "orvik_finish_called");
    EXPECT_EQ(finish.text,
              "0\nAll " + std::to_string(kSteps) + " steps done.\n\nnotice\n");
    EXPECT_EQ(read_file(job_slot() + "/shared/steps_done"),
              std::to_string(kSteps) + "\n");
    EXPECT_EQ(vboxmanage("list vms"), "");
    EXPECT_EQ(vboxmanage("list hdds").find("vm_image.vdi"), std::string::npos);
    EXPECT_EQ(vm_processes("VBOX_USER_HOME=" + vbox_home), 0);
    job++;
    max_elapsed = 0;
  }
  EXPECT_EQ(kills, count);
  for (int key : keys) {
    EXPECT_LT(shmget(key, 0, 0), 0) << "segment " << key << " left";
  }
  printf("%d kills in %d runs of %d jobs, %.0f s; %d in a state file's save\n",
         kills, runs, job - 1, seconds_since(began), mid_saves);
  for (const auto& t : tally) {
    printf("  %-45s %3d at the moment, %d after the deadline\n",
           t.first.c_str(), t.second.first, t.second.second);
  }
}
