// Whole jobs in a real VM: the simulator's qemu backend boots the project's
// guest image with the job's disk. Skipped where QEMU or the image's
// packages are missing (tools/qemuguest/install_packages.sh brings them).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/sim_client.h"
#include "tests/support/loopback_http.h"
#include "tests/support/state_file.h"
#include "tools/clientsim/recorder.h"

namespace {

// Generous for a loaded machine; every wait ends at its event.
constexpr double kEventSeconds = 240;

double wall_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool wait_until(const std::function<bool()>& event,
                const std::atomic<bool>& stop) {
  double deadline = wall_seconds() + kEventSeconds;
  while (!event()) {
    if (stop || wall_seconds() > deadline) return false;
    usleep(100000);
  }
  return true;
}

// The pid after "Process ID: " in a VM log, 0 when none yet.
int logged_pid(const std::string& log) {
  size_t at = log.find("Process ID: ");
  return at == std::string::npos ? 0 : atoi(log.c_str() + at + 12);
}

bool file_exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The nice values of a process's threads, none when it is gone.
std::vector<int> thread_nices(int pid) {
  std::vector<int> nices;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return nices;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/stat");
    std::string line;
    std::getline(in, line);
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    // After the name come fields 3 (the state) and on; nice is field 19.
    std::istringstream fields(line.substr(paren + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    nices.push_back(atoi(field.c_str()));
  }
  closedir(d);
  return nices;
}

// True when there are several threads and each has nice value `nice`.
bool all_threads_at(const std::vector<int>& nices, int nice) {
  if (nices.size() < 2) return false;
  for (int n : nices) {
    if (n != nice) return false;
  }
  return true;
}

std::string joined(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += std::to_string(v) + " ";
  return text;
}

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class QEMU_JOB_TEST : public SIM_CLIENT_TEST {
 protected:
  void SetUp() override {
    SIM_CLIENT_TEST::SetUp();
    for (const char* p : {"qemu-system-x86_64", "qemu-img", "mke2fs", "cpio"}) {
      std::string cmd = std::string("command -v ") + p + " >/dev/null 2>&1";
      if (system(cmd.c_str()) != 0) {
        GTEST_SKIP() << p
                     << " is missing; tools/qemuguest/install_packages.sh "
                        "installs it";
      }
    }
    std::string build = std::string("sh ") + QEMUGUEST_SCRIPTS +
                        "/build_image.sh " + QEMUGUEST_DIR + " >image.log 2>&1";
    if (system(build.c_str()) != 0) {
      GTEST_SKIP() << "no guest image (is a kernel installed in /boot?):\n"
                   << read_file("image.log");
    }
    use_qemu(true);
  }
  void TearDown() override {
    SIM_CLIENT_TEST::TearDown();
    unsetenv("VBOXSIM_BACKEND");
    unsetenv("VBOXSIM_QEMU_IMAGE");
  }

  void use_qemu(bool on) {
    setenv("VBOXSIM_BACKEND", on ? "qemu" : "script", 1);
    setenv("VBOXSIM_QEMU_IMAGE", QEMUGUEST_DIR, 1);
  }

  // The VM's disk, vm_image.vdi in the slot (the task's own copy, which
  // QEMU may write), with `guest` as its program; `files` are put beside
  // it (name, text).
  void make_disk(
      const std::string& guest,
      const std::vector<std::pair<std::string, std::string>>& files = {}) {
    ASSERT_EQ(0, system("rm -rf disk && mkdir disk"));
    write_file("disk/guest", guest);
    ASSERT_EQ(0, chmod("disk/guest", 0755));
    for (const auto& f : files) {
      write_file("disk/" + f.first, f.second);
      ASSERT_EQ(0, chmod(("disk/" + f.first).c_str(), 0755));
    }
    std::string cmd = std::string("sh ") + QEMUGUEST_SCRIPTS +
                      "/make_disk.sh disk " + slot_name +
                      "/vm_image.vdi >disk.log 2>&1";
    ASSERT_EQ(0, make_slot_dir());
    ASSERT_EQ(0, system(cmd.c_str())) << read_file("disk.log");
  }

  int make_slot_dir() { return system(("mkdir -p " + slot_name).c_str()); }

  // The VM's log as it is now.
  std::string vm_log() {
    return read_file(slot + "/" + slot_name + "/" + vm_name + "/Logs/VBox.log");
  }

  // The task's shared folder.
  std::string shared() { return slot + "/" + slot_name + "/shared"; }

  // Runs keldrun while `watch` runs beside it; `watch` gets a flag that is
  // set once the run is over.
  RUN_RESULT run_watched(
      const std::string& job,
      const std::function<void(const std::atomic<bool>&)>& watch) {
    std::atomic<bool> over(false);
    std::thread watcher([&] { watch(over); });
    RUN_RESULT r = run_keldrun(job);
    over = true;
    watcher.join();
    return r;
  }
};

std::string demo_job() {
  std::string job = read_file(std::string(EXAMPLES_DIR) + "/vbox_job.xml");
  EXPECT_FALSE(job.empty());
  return job;
}

constexpr int kDemoSteps = 20;
constexpr double kSuspendAt = 22;
constexpr double kResumeAt = 42;

TEST_F(QEMU_JOB_TEST, DemoJobCompletesInTheQemuProcessAndPausesItsCpu) {
  std::string demo = read_file(std::string(EXAMPLES_DIR) + "/demo_guest.sh");
  ASSERT_FALSE(demo.empty());
  // The guest sees only the host's VBOXSIM_ facts, so its length is set
  // on the disk.
  ASSERT_NO_FATAL_FAILURE(
      make_disk("#!/bin/sh\nKELDRUN_DEMO_STEPS=" + std::to_string(kDemoSteps) +
                    " exec ./demo.sh\n",
                {{"demo.sh", demo}}));
  // Suspended while the demo works, well after its boot.
  scenario = "22 suspend; 42 resume";
  std::string job = demo_job();
  int qemu_pid = 0;
  std::string qemu_name;
  std::vector<int> nices;
  double first_file = -1;
  double start = wall_seconds();
  RUN_RESULT r = run_watched(job, [&](const std::atomic<bool>& over) {
    if (wait_until([&] { return logged_pid(vm_log()) > 0; }, over)) {
      qemu_pid = logged_pid(vm_log());
      qemu_name = process_name(qemu_pid);
    }
    if (wait_until([&] { return file_exists(shared() + "/steps_done"); },
                   over)) {
      first_file = wall_seconds() - start;
    }
    // keldrun lowered the VM's priority at its start; every thread of
    // QEMU, the virtual CPU's too, follows.
    wait_until(
        [&] {
          nices = thread_nices(qemu_pid);
          return all_threads_at(nices, 10);
        },
        over);
  });
  double qemu_wall = wall_seconds() - start;
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(vboxmanage("list vms"), "");
  EXPECT_EQ(r.finish_called.text, "0\nThe demo job finished all " +
                                      std::to_string(kDemoSteps) +
                                      " steps.\n\nnotice\n")
      << log;
  // The guest's log came over its serial port.
  EXPECT_NE(log.find("Guest Log: demo: starting at step 0 (restored: 0)\n"),
            std::string::npos)
      << log;
  // keldrun watched, reniced and timed QEMU itself.
  EXPECT_EQ(qemu_name, "qemu-system-x86");
  EXPECT_TRUE(all_threads_at(nices, 10)) << joined(nices);
  EXPECT_NE(log.find("Successfully started VM. (PID = '" +
                     std::to_string(qemu_pid) + "')"),
            std::string::npos)
      << log;

  // The CPU time keldrun reports, each value from the first report that
  // carries it (keldrun measures it every few seconds). Across the
  // suspension it grows by less than half of what it would have at the
  // rate it grows after the resume.
  struct SAMPLE {
    double at, cpu;
  };
  std::vector<SAMPLE> samples;
  std::string reports;  // "at: cpu" lines, for a failure's message
  for (const RECORDED_MESSAGE& m : messages_on(r.recorder, "status_out")) {
    double cpu = 0;
    if (!number_after(m.text, "<current_cpu_time>", &cpu)) continue;
    reports += std::to_string(m.at) + ": " + std::to_string(cpu) + "\n";
    if (samples.empty() || cpu != samples.back().cpu) {
      samples.push_back({m.at, cpu});
    }
  }
  const SAMPLE* before = nullptr;  // the last one measured before
  const SAMPLE* after = nullptr;   // the first one measured after
  for (const SAMPLE& sample : samples) {
    if (sample.at < kSuspendAt) before = &sample;
    if (sample.at > kResumeAt && !after) after = &sample;
  }
  ASSERT_TRUE(before && after && after != &samples.back()) << reports;
  EXPECT_GT(before->cpu, 0) << "no CPU time before the suspension\n" << reports;
  const SAMPLE& last = samples.back();
  ASSERT_GE(last.at - after->at, 5) << reports;
  double rate = (last.cpu - after->cpu) / (last.at - after->at);
  EXPECT_GT(rate, 0.05) << "the guest did not compute\n" << reports;
  double running = (after->at - before->at) - (kResumeAt - kSuspendAt) / 2;
  EXPECT_LT(after->cpu - before->cpu, rate * running) << reports;

  // The same job with the script guest, for the benchmark line.
  use_qemu(false);
  setenv("KELDRUN_DEMO_STEPS", std::to_string(kDemoSteps).c_str(), 1);
  slot_name = "script_slot";
  ASSERT_EQ(0, make_slot_dir());
  write_file(slot_name + "/vm_image.vdi", demo);
  ASSERT_EQ(0, chmod((slot_name + "/vm_image.vdi").c_str(), 0755));
  scenario = "";
  start = wall_seconds();
  RUN_RESULT s = run_keldrun(job);
  double script_wall = wall_seconds() - start;
  unsetenv("KELDRUN_DEMO_STEPS");
  EXPECT_EQ(exit_status(s), 0) << log;
  EXPECT_EQ(vboxmanage("list vms"), "");
  EXPECT_EQ(vboxmanage("list hdds"), "");
  printf(
      "benchmark: demo job of %d steps: qemu boot to the first shared file "
      "%.1f s, whole run %.1f s (%.0f s of it suspended); script guest, not "
      "suspended: %.1f s\n",
      kDemoSteps, first_file, qemu_wall, kResumeAt - kSuspendAt, script_wall);
}

// The state letter of /proc/PID/stat ('R', 'S', 'T', ...), 0 when gone.
char process_state(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size()
             ? 0
             : stat[paren + 2];
}

// The guest computes until the host says stop. The CPU time that keldrun
// reports grows more slowly once the VM's execution cap is 50: QEMU, the
// process keldrun measures, is the one held back.
TEST_F(QEMU_JOB_TEST, CpuCapSlowsTheCpuTimeKeldrunMeasures) {
  ASSERT_NO_FATAL_FAILURE(
      make_disk("#!/bin/sh\n"
                "s=$VBOXSIM_SHARED_SHARED\n"
                "( while :; do :; done ) &\n"
                "touch $s/busy\n"
                "while [ ! -e $s/stop ]; do sleep 1; done\n"
                "echo 0 > $s/completed\n"
                "exec sleep 600\n"));
  // keldrun writes its latest CPU time and job clock into the graphics
  // status file at every pass.
  std::string job =
      "<vbox_job>\n<os_name>Linux26</os_name>\n"
      "<memory_size_mb>256</memory_size_mb>\n<enable_shared_directory/>\n"
      "<enable_graphics_support/>\n"
      "<completion_trigger_file>completed</completion_trigger_file>\n"
      "</vbox_job>\n";
  struct SAMPLE {
    double elapsed, cpu;
  };
  std::vector<SAMPLE> samples;  // each new CPU time as keldrun first shows it
  std::string seen;             // the samples, for a failure's message
  auto next_sample = [&](const std::atomic<bool>& over) {
    std::string status = slot + "/" + slot_name + "/graphics_status.xml";
    return wait_until(
        [&] {
          SAMPLE s = {0, 0};
          std::string text = read_file(status);
          if (!number_after(text, "<cpu_time>", &s.cpu) ||
              !number_after(text, "<elapsed_time>", &s.elapsed) ||
              (!samples.empty() && s.cpu == samples.back().cpu)) {
            return false;
          }
          samples.push_back(s);
          seen +=
              std::to_string(s.elapsed) + ": " + std::to_string(s.cpu) + "\n";
          return true;
        },
        over);
  };
  // The rate between the last `n` + 1 samples.
  auto rate_of_last = [&](size_t n) {
    const SAMPLE& a = samples[samples.size() - 1 - n];
    const SAMPLE& b = samples.back();
    return (b.cpu - a.cpu) / (b.elapsed - a.elapsed);
  };
  double free_rate = -1, capped_rate = -1;
  bool stopped_seen = false;
  RUN_RESULT r = run_watched(job, [&](const std::atomic<bool>& over) {
    if (!wait_until([&] { return file_exists(shared() + "/busy"); }, over)) {
      return;
    }
    // Three values after the guest began, so two whole periods of it.
    for (int i = 0; i < 3; ++i) {
      if (!next_sample(over)) return;
    }
    free_rate = rate_of_last(2);
    int qemu = logged_pid(vm_log());
    vboxmanage("controlvm \"" + vm_name + "\" cpuexecutioncap 50");
    // The cap stops the whole QEMU process, not only its guest.
    stopped_seen = wait_until([&] { return process_state(qemu) == 'T'; }, over);
    // The value after the one that spans the change, and two more.
    for (int i = 0; i < 4; ++i) {
      if (!next_sample(over)) return;
    }
    capped_rate = rate_of_last(2);
    write_file(shared() + "/stop", "");
  });
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n") << log;
  EXPECT_TRUE(stopped_seen);
  ASSERT_GT(free_rate, 0) << seen;
  ASSERT_GE(capped_rate, 0) << seen;
  EXPECT_LT(capped_rate, free_rate) << seen;
  printf("CPU time rate of a computing guest: %.2f free, %.2f at cap 50\n",
         free_rate, capped_rate);
}

// The guest counts its runs on its own disk and serves the count on port
// 80. The first run ends by the client's quit, which saves the VM's state:
// the machine's is lost, its disk is kept, so the second run, in the same
// slot, boots again from a disk that holds the count.
constexpr char kCountingGuest[] =
    "#!/bin/sh\n"
    "s=$VBOXSIM_SHARED_SHARED\n"
    "n=$(( $(cat /disk/runs 2>/dev/null || echo 0) + 1 ))\n"
    "echo $n > /disk/runs && sync\n"
    "mkdir -p /tmp/www\n"
    "echo \"run $n restored $VBOXSIM_RESTORED\" > /tmp/www/run.txt\n"
    "httpd -p 80 -h /tmp/www\n"
    "echo $n > $s/.run && mv $s/.run $s/run\n"
    "while [ ! -e $s/fetched ]; do sleep 1; done\n"
    "rm -f $s/fetched\n"
    "[ $n -gt 1 ] && echo 0 > $s/completed\n"
    "exec sleep 600\n";

TEST_F(QEMU_JOB_TEST, PortForwardAnswersFromTheGuestAndAQuitKeepsTheDisk) {
  ASSERT_NO_FATAL_FAILURE(make_disk(kCountingGuest));
  std::string job =
      "<vbox_job>\n<os_name>Linux26</os_name>\n"
      "<memory_size_mb>256</memory_size_mb>\n<enable_shared_directory/>\n"
      "<enable_network/>\n<pf_guest_port>80</pf_guest_port>\n"
      "<completion_trigger_file>completed</completion_trigger_file>\n"
      "<enable_vm_savestate_usage/>\n</vbox_job>\n";
  const char* pages[] = {"run 1 restored 0\n", "run 2 restored 1\n"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Once the page is fetched and the guest took the test's answer: a
    // "fetched" left in the shared folder would end the next run early.
    scenario = run == 1 ? "when page_fetched quit" : "";
    std::string page;
    RUN_RESULT r = run_watched(job, [&](const std::atomic<bool>& over) {
      int port = 0;
      const std::string key = "forwarding host port ";
      auto forwarded = [&] {
        std::string text = read_file(slot_name + "/stderr.txt");
        size_t at = text.rfind(key);
        if (at != std::string::npos)
          port = atoi(text.c_str() + at + key.size());
        return port > 0;
      };
      if (!wait_until(forwarded, over)) return;
      if (!wait_until([&] { return file_exists(shared() + "/run"); }, over)) {
        return;
      }
      wait_until(
          [&] {
            page = loopback_http_get(port, "/run.txt");
            return page.find("200 OK") != std::string::npos;
          },
          over);
      write_file(slot_name + "/shared/fetched", "");
      if (wait_until([&] { return !file_exists(shared() + "/fetched"); },
                     over)) {
        write_file(slot_name + "/page_fetched", "");
      }
    });
    EXPECT_EQ(exit_status(r), 0) << log;
    EXPECT_NE(page.find(std::string("\r\n\r\n") + pages[run - 1]),
              std::string::npos)
        << page;
    unlink((shared() + "/run").c_str());
    unlink((slot_name + "/page_fetched").c_str());
    if (run == 1) {
      EXPECT_EQ(r.temporary_exit.text, "86400\n") << log;
      bool saved = false;
      for (const std::string& call : calls()) {
        saved = saved || call.find("\"savestate\"") != std::string::npos;
      }
      EXPECT_TRUE(saved) << "the quit did not save the VM's state\n" << log;
    } else {
      EXPECT_EQ(r.finish_called.text, "0\n") << log;
    }
    // The VM is off; it stays registered for the restart only.
    EXPECT_EQ(vboxmanage("list runningvms"), "");
  }
  EXPECT_EQ(vboxmanage("list vms"), "");
  EXPECT_EQ(vboxmanage("list hdds"), "");
}

// The guest counts its runs on its disk. In the first run, once keldrun's
// checkpoint has taken the disk's snapshot, it writes a count of 100 on
// the disk; the client then quits. The job does not save the VM's state,
// so the second run restores the current snapshot: the guest sees the
// count of the snapshot, not the one written after it.
constexpr char kSnapshotGuest[] =
    "#!/bin/sh\n"
    "s=$VBOXSIM_SHARED_SHARED\n"
    "n=$(( $(cat /disk/runs 2>/dev/null || echo 0) + 1 ))\n"
    "echo $n > /disk/runs && sync\n"
    "echo \"run $n\" > $s/.run && mv $s/.run $s/run\n"
    "if [ $n -gt 1 ]; then echo 0 > $s/completed; exec sleep 600; fi\n"
    "while [ ! -e $s/checkpointed ]; do sleep 1; done\n"
    "echo 100 > /disk/runs && sync\n"
    "echo > $s/.written && mv $s/.written $s/written\n"
    "exec sleep 600\n";

// The checkpoint comes after the boot, even on a loaded machine; the quit
// follows the guest's write after it, well before the next checkpoint a
// period later.
constexpr int kCheckpointPeriod = 80;

// The job of the snapshot tests, with the client's checkpoint period put
// into `init`; the disk `disk` must exist. keldrun delays the first
// checkpoint by up to 599 s, drawn from a seed of the disk's modification
// time times the clock. A time of 0 makes the seed 0 whatever the clock:
// the offset is then the C library's first draw, the same at every run,
// instead of up to ten minutes by chance.
std::string snapshot_job(const std::string& disk,
                         std::vector<std::string>& init) {
  const std::string period = std::to_string(kCheckpointPeriod);
  init = {"checkpoint_period=" + period};
  struct timeval epoch[2] = {{0, 0}, {0, 0}};
  EXPECT_EQ(0, utimes(disk.c_str(), epoch));
  return "<vbox_job>\n<os_name>Linux26</os_name>\n"
         "<memory_size_mb>256</memory_size_mb>\n<enable_shared_directory/>\n"
         "<completion_trigger_file>completed</completion_trigger_file>\n"
         "<minimum_checkpoint_interval>" +
         period + "</minimum_checkpoint_interval>\n</vbox_job>\n";
}

TEST_F(QEMU_JOB_TEST,
       AQuitAndARestartInTheSameSlotContinueFromTheDiskSnapshot) {
  ASSERT_NO_FATAL_FAILURE(make_disk(kSnapshotGuest));
  const std::string job = snapshot_job(slot_name + "/vm_image.vdi", init);
  auto keldrun_log = [&] { return read_file(slot_name + "/stderr.txt"); };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };

  // First run: boot, checkpoint, the write after it, the quit.
  scenario = "when shared/written quit";
  bool booted_before_checkpoint = false, written = false;
  int qemu_pid = 0;
  RUN_RESULT first = run_watched(job, [&](const std::atomic<bool>& over) {
    if (!wait_until(
            [&] { return count(keldrun_log(), "Checkpoint completed.") > 0; },
            over)) {
      return;
    }
    qemu_pid = logged_pid(vm_log());
    booted_before_checkpoint = read_file(shared() + "/run") == "run 1\n";
    write_file(shared() + "/checkpointed", "");
    written =
        wait_until([&] { return file_exists(shared() + "/written"); }, over);
  });
  EXPECT_EQ(exit_status(first), 0) << log;
  EXPECT_EQ(first.temporary_exit.text, "86400\n") << log;
  ASSERT_TRUE(booted_before_checkpoint)
      << "the checkpoint came before the guest's first write\n"
      << log;
  ASSERT_TRUE(written) << "the guest did not write after the checkpoint\n"
                       << log;
  // One checkpoint, taken of the running VM, and no more before the quit.
  EXPECT_EQ(count(log, "Checkpoint completed."), 1u) << log;
  EXPECT_EQ(vboxmanage("list runningvms"), "");
  EXPECT_NE(qemu_pid, 0);
  EXPECT_FALSE(file_exists("/proc/" + std::to_string(qemu_pid)));
  for (const char* f : {"/run", "/checkpointed", "/written"}) {
    unlink((shared() + f).c_str());
  }

  // Second run in the same slot: the snapshot's disk.
  scenario = "";
  std::string seen;
  RUN_RESULT second = run_watched(job, [&](const std::atomic<bool>& over) {
    if (wait_until([&] { return file_exists(shared() + "/run"); }, over)) {
      seen = read_file(shared() + "/run");
      qemu_pid = logged_pid(vm_log());
    }
  });
  EXPECT_EQ(exit_status(second), 0) << log;
  EXPECT_EQ(second.finish_called.text, "0\n") << log;
  EXPECT_NE(log.find("Restore from previously saved snapshot."),
            std::string::npos)
      << log;
  EXPECT_NE(call_index("\"snapshot\" \"" + vm_name + "\" \"restorecurrent\""),
            -1);
  EXPECT_EQ(seen, "run 2\n") << "101 means the disk went on after the "
                                "snapshot\n"
                             << log;

  // Nothing left: registrations, images (the overlays too), QEMU.
  EXPECT_EQ(vboxmanage("list vms"), "");
  EXPECT_EQ(vboxmanage("list hdds"), "");
  FILE* found = popen(("find " + slot + " -name '*.qcow2'").c_str(), "r");
  ASSERT_NE(found, nullptr);
  char line[4096];
  std::string images;
  while (fgets(line, sizeof line, found)) images += line;
  pclose(found);
  EXPECT_EQ(images, "");
  EXPECT_NE(qemu_pid, 0);
  EXPECT_FALSE(file_exists("/proc/" + std::to_string(qemu_pid)));
}

// CPU seconds of a process's own threads, 0 when it is gone.
double process_cpu_seconds(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15: user and system time.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += atof(field.c_str());
  }
  return ticks / sysconf(_SC_CLK_TCK);
}

// The client's last report carries QEMU's CPU time at the end, not that of
// a pass seconds before: at least what QEMU had used while the test
// watched it, and what the end line says.
TEST_F(QEMU_JOB_TEST, LastReportCarriesTheCpuTimeOfTheEnd) {
  std::string demo = read_file(std::string(EXAMPLES_DIR) + "/demo_guest.sh");
  ASSERT_FALSE(demo.empty());
  ASSERT_NO_FATAL_FAILURE(make_disk(
      "#!/bin/sh\nKELDRUN_DEMO_STEPS=5 exec ./demo.sh\n", {{"demo.sh", demo}}));
  double watched = 0;
  RUN_RESULT r = run_watched(demo_job(), [&](const std::atomic<bool>& over) {
    if (!wait_until([&] { return logged_pid(vm_log()) > 0; }, over)) return;
    const int pid = logged_pid(vm_log());
    while (!over && file_exists("/proc/" + std::to_string(pid))) {
      double cpu = process_cpu_seconds(pid);
      if (cpu > watched) watched = cpu;
      usleep(20000);
    }
  });
  EXPECT_EQ(exit_status(r), 0) << log;
  const size_t at = log.find("; CPU time ");
  ASSERT_NE(at, std::string::npos) << log;
  const double ended_with = atof(log.c_str() + at + 11);
  EXPECT_GT(watched, 0.5) << log;
  EXPECT_NEAR(r.recorder.cpu_time, ended_with, 0.051) << log;
  // QEMU works on a little while it powers off.
  EXPECT_GE(r.recorder.cpu_time, watched - 0.3) << log;
}

// QEMU killed by SIGKILL after a checkpoint, as the out-of-memory killer
// does: a temporary exit, and the restart restores the snapshot and
// finishes the job.
TEST_F(QEMU_JOB_TEST, KilledQemuRestartsFromTheCheckpointSnapshot) {
  ASSERT_NO_FATAL_FAILURE(make_disk(kSnapshotGuest));
  const std::string job = snapshot_job(slot_name + "/vm_image.vdi", init);
  auto keldrun_log = [&] { return read_file(slot_name + "/stderr.txt"); };

  bool killed = false;
  RUN_RESULT first = run_watched(job, [&](const std::atomic<bool>& over) {
    if (!wait_until(
            [&] {
              return keldrun_log().find("Checkpoint completed.") !=
                     std::string::npos;
            },
            over)) {
      return;
    }
    killed = kill(logged_pid(vm_log()), SIGKILL) == 0;
  });
  ASSERT_TRUE(killed) << log;
  EXPECT_EQ(exit_status(first), 0) << log;
  EXPECT_EQ(first.temporary_exit.text,
            "86400\nVM process ended unexpectedly; restarting from the last "
            "checkpoint later.\n")
      << log;
  EXPECT_EQ(read_state(slot_name + "/vbox_checkpoint.xml").vm_crash_restarts,
            1);
  for (const char* f : {"/run", "/checkpointed", "/written"}) {
    unlink((shared() + f).c_str());
  }

  std::string seen;
  RUN_RESULT second = run_watched(job, [&](const std::atomic<bool>& over) {
    if (wait_until([&] { return file_exists(shared() + "/run"); }, over)) {
      seen = read_file(shared() + "/run");
    }
  });
  EXPECT_EQ(second.finish_called.text, "0\n") << log;
  EXPECT_NE(log.find("Restore from previously saved snapshot."),
            std::string::npos)
      << log;
  EXPECT_EQ(seen, "run 2\n") << log;
  EXPECT_EQ(vboxmanage("list vms"), "");
}

}  // namespace
