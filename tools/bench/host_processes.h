// Real processes for the benchmarks: sleeping children that make up a
// host of a given size, and a small tree standing for the VM process.
#ifndef KELDRUN_TOOLS_BENCH_HOST_PROCESSES_H_
#define KELDRUN_TOOLS_BENCH_HOST_PROCESSES_H_

#include <vector>

// Processes listed in /proc now.
int count_host_processes();

// Sleeping children of this process; each dies with it too. The process
// must be a child subreaper (prctl), so that it can reap the children of a
// tree after the tree's root.
class SLEEPERS {
 public:
  ~SLEEPERS() { release(); }
  // Starts or ends sleepers until /proc lists `total` processes (as near
  // as the host allows: never fewer than those not ours). Returns the count.
  int fill_host_to(int total);
  // A process that used some CPU, with `children` children that did too,
  // all asleep now. Returns its pid; release() ends it with the others.
  int start_tree(int children);
  // Kills and reaps every process started here.
  void release();

 private:
  std::vector<int> fillers;        // pids of the sleepers that fill the host
  std::vector<int> trees;          // roots of start_tree
  std::vector<int> tree_children;  // their children
};

#endif  // KELDRUN_TOOLS_BENCH_HOST_PROCESSES_H_
