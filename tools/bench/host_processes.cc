/*
 * Makes real processes for the benchmarks to look at. SLEEPERS forks children through fork_child,
 * which runs a body in the child and then pauses it for good; the pids go into lists that
 * release() later kills and reaps from. Fillers only sleep, while a tree's processes first use
 * some CPU.
 */
#include "tools/bench/host_processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/bench/proc_files.h"
#include "util/procinfo.h"

namespace {

[[noreturn]] void sleep_forever() {
  for (;;) pause();
}

void use_cpu(double seconds) {
  volatile unsigned spin = 0;
  for (;;) {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    if (usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 >= seconds) return;
    for (int i = 0; i < 100000; i++) spin = spin + 1;
  }
}

// A child that dies with us; `body` runs in it.
int fork_child(void (*body)(int), int arg) {
  int parent = getpid();
  int pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before prctl took effect, and then no death signal would come; a
    // changed parent pid reveals that.
    if (getppid() != parent) _exit(0);
    body(arg);
    sleep_forever();
  }
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  return pid;
}

void kill_and_reap(int pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void tree_root(int children) {
  // fork_child does not return in the child, so the children never continue this loop. Three of
  // them and the root use about 3 x 0.02 + 0.03 = 0.09 s.
  for (int i = 0; i < children; ++i) fork_child([](int) { use_cpu(0.02); }, 0);
  use_cpu(0.03);
}

}  // namespace

int count_host_processes() {
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  int n = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') n++;
  }
  closedir(dir);
  return n;
}

int SLEEPERS::fill_host_to(int total) {
  int now = count_host_processes();
  // With 180 processes listed and a total of 1000, 820 fillers are started; a later total of 100
  // ends those 820 and stops at 180.
  while (now < total) {
    fillers.push_back(fork_child([](int) {}, 0));
    now++;
  }
  while (now > total && !fillers.empty()) {
    kill_and_reap(fillers.back());
    fillers.pop_back();
    now--;
  }
  return count_host_processes();
}

int SLEEPERS::start_tree(int children) {
  int root = fork_child(tree_root, children);
  trees.push_back(root);
  // Wait until the root and its children sleep, so that their times stand.
  for (int tries = 0; tries < 1000; ++tries) {
    bool all_asleep = process_state(root) == 'S';
    std::vector<int> pids;
    list_descendants(root, pids);
    for (int pid : pids) all_asleep = all_asleep && process_state(pid) == 'S';
    if (static_cast<int>(pids.size()) == children && all_asleep) {
      // Recorded while the root lives, since they can no longer be found through it once it is
      // killed.
      tree_children.insert(tree_children.end(), pids.begin(), pids.end());
      break;
    }
    usleep(10000);
  }
  return root;
}

void SLEEPERS::release() {
  for (int pid : fillers) kill_and_reap(pid);
  fillers.clear();
  // Once a root is gone its children are ours to reap: the benchmark is
  // their subreaper.
  for (int pid : trees) kill_and_reap(pid);
  for (int pid : tree_children) kill_and_reap(pid);
  // Emptied so that a second call, such as the destructor's, does not signal pids the system may
  // have reused.
  trees.clear();
  tree_children.clear();
}
