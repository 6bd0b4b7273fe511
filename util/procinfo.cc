#include "util/procinfo.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>

#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/strings.h"

namespace {

const int kLineSize = 1024;  // a stat line is read up to 1023 bytes
const double kTicksPerSecond = 100;
const int kTerminateChecks = 10;

bool read_stat_file(const char* path, PROCESS_RECORD& out) {
  FILE* file = fopen(path, "re");
  if (!file) return false;  // the process ended after the listing
  char line[kLineSize];
  bool ok = fgets(line, sizeof(line), file) && parse_stat_line(line, out);
  fclose(file);
  return ok;
}

bool read_process(const char* proc_dir, int pid, PROCESS_RECORD& out) {
  char path[4096];
  snprintf(path, sizeof(path), "%s/%d/stat", proc_dir, pid);
  return read_stat_file(path, out);
}

// Sets `children` to the children of `pid` from the "children" files of
// its threads (each lists those its thread started), ascending and without
// repeats. Returns false when no such file could be read: the system lacks
// them, or the process has ended.
bool read_children(const char* proc_dir, int pid, std::vector<int>& children) {
  children.clear();
  char task_dir[4096];
  snprintf(task_dir, sizeof(task_dir), "%s/%d/task", proc_dir, pid);
  DIR* dir = opendir(task_dir);
  if (!dir) return false;
  bool readable = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char path[4096 + 300];
    snprintf(path, sizeof(path), "%s/%s/children", task_dir, entry->d_name);
    FILE* file = fopen(path, "re");
    if (!file) continue;
    readable = true;
    for (int id = 0; fscanf(file, "%d", &id) == 1;) children.push_back(id);
    fclose(file);
  }
  closedir(dir);
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  return readable;
}

// Appends the descendants of `pid` to `out` in depth-first order and marks
// each process it enters as visited. A child already visited is neither
// listed nor entered again: a snapshot taken while processes come and go
// can hold a loop of parent links, and signalling the caller itself as its
// own descendant must not happen. An explicit stack keeps a long chain of
// processes off ours.
void walk_descendants(PROCESS_TABLE& table, int pid, std::vector<int>& out) {
  struct FRAME {
    const PROCESS_RECORD* record;
    size_t next;  // index of the next child to walk
  };
  std::vector<FRAME> stack;
  auto start = table.find(pid);
  if (start == table.end() || start->second.visited) return;
  start->second.visited = true;
  stack.push_back({&start->second, 0});
  while (!stack.empty()) {
    FRAME& top = stack.back();
    if (top.next == top.record->children.size()) {
      stack.pop_back();
      continue;
    }
    int child = top.record->children[top.next++];
    auto found = table.find(child);
    if (found == table.end() || found->second.visited) continue;
    found->second.visited = true;
    out.push_back(child);
    stack.push_back({&found->second, 0});
  }
}

void signal_all(const std::vector<int>& pids, int sig) {
  for (int pid : pids) kill(pid, sig);
}

// Reaps the listed children that have ended and tells whether one of them
// is still running. Processes that are not our children do not count:
// waitpid fails for them.
bool any_still_running(const std::vector<int>& pids) {
  bool running = false;
  for (int pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) running = true;
  }
  return running;
}

}  // namespace

bool parse_stat_line(const char* line, PROCESS_RECORD& out) {
  if (!line) return false;
  // Bounding the line bounds the name: %[^)] cannot overrun `name`.
  char bounded[kLineSize];
  copy_bounded(bounded, line, sizeof(bounded));
  char name[kLineSize];
  int pid = 0, ppid = 0;
  char state = 0;
  int d[13];            // the other %d fields
  unsigned long u[22];  // the %lu fields; u[5] is utime, u[6] is stime
  int n = sscanf(
      bounded,
      "%d (%[^)]) %c %d %d %d %d %d %lu %lu %lu %lu %lu %lu %lu %d %d %d %d "
      "%d %d %lu %lu %d %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu "
      "%d %d",
      &pid, name, &state, &ppid, &d[0], &d[1], &d[2], &d[3], &u[0], &u[1],
      &u[2], &u[3], &u[4], &u[5], &u[6], &d[4], &d[5], &d[6], &d[7], &d[8],
      &d[9], &u[7], &u[8], &d[10], &u[9], &u[10], &u[11], &u[12], &u[13],
      &u[14], &u[15], &u[16], &u[17], &u[18], &u[19], &u[20], &u[21], &d[11],
      &d[12]);
  if (n != 39 || pid <= 0) return false;
  out.id = pid;
  out.parent_id = ppid;
  copy_bounded(out.command, name, sizeof(out.command));
  out.user_time = u[5] / kTicksPerSecond;
  out.kernel_time = u[6] / kTicksPerSecond;
  return true;
}

int procinfo_setup(PROCESS_TABLE& table, const char* proc_dir) {
  table.clear();
  DIR* dir = opendir(proc_dir);
  if (!dir) {
    fprintf(stderr, "procinfo_setup(): can't open /proc\n");
    return 0;
  }
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s/stat", proc_dir, entry->d_name);
    PROCESS_RECORD record;
    if (read_stat_file(path, record)) table[record.id] = std::move(record);
  }
  closedir(dir);
  for (auto& item : table) {
    auto parent = table.find(item.second.parent_id);
    if (parent != table.end()) parent->second.children.push_back(item.first);
  }
  return 0;
}

void list_descendants(int pid, std::vector<int>& out) {
  out.clear();
  PROCESS_TABLE table;
  procinfo_setup(table);
  walk_descendants(table, pid, out);
}

void stop_or_continue_descendants(bool resume) {
  std::vector<int> descendants;
  list_descendants(getpid(), descendants);
  signal_all(descendants, resume ? SIGCONT : SIGSTOP);
}

void terminate_descendants(int child) {
  std::vector<int> descendants;
  list_descendants(getpid(), descendants);
  if (child <= 0) {
    signal_all(descendants, SIGTERM);
    return;
  }
  kill(child, SIGTERM);
  // A child that has just been reaped is gone, so it does not keep the wait
  // going: one that ends on SIGTERM costs a single check.
  for (int check = 0; check < kTerminateChecks; check++) {
    sleep_seconds(1);
    if (!any_still_running(descendants)) return;
  }
  signal_all(descendants, SIGTERM);
  // Processes started during the wait were not in the first list.
  list_descendants(getpid(), descendants);
  signal_all(descendants, SIGTERM);
}

double tree_cpu_seconds_scan(int pid, const char* proc_dir) {
  PROCESS_TABLE table;
  procinfo_setup(table, proc_dir);
  auto root = table.find(pid);
  if (root == table.end()) return 0;
  double total = root->second.user_time + root->second.kernel_time;
  std::vector<int> descendants;
  walk_descendants(table, pid, descendants);
  for (int id : descendants) {
    const PROCESS_RECORD& record = table[id];
    total += record.user_time + record.kernel_time;
  }
  return total;
}

double tree_cpu_seconds(int pid, const char* proc_dir) {
  PROCESS_RECORD root;
  if (pid <= 0 || !read_process(proc_dir, pid, root)) return 0;
  std::vector<int> children;
  if (!read_children(proc_dir, pid, children)) {
    return tree_cpu_seconds_scan(pid, proc_dir);
  }
  double total = root.user_time + root.kernel_time;
  // Depth first, children in ascending order, as the scan walks its table,
  // so that the sum is the same to the last bit.
  struct FRAME {
    int pid;
    std::vector<int> children;  // ascending
    size_t next;                // index of the next child to walk
  };
  std::set<int> visited = {pid};
  std::vector<FRAME> stack;
  stack.push_back({pid, std::move(children), 0});
  while (!stack.empty()) {
    FRAME& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    int child = top.children[top.next++];
    PROCESS_RECORD record;
    // A child that ended or moved to another parent meanwhile, or whose
    // stat line the scan would leave out, is skipped with its subtree.
    if (!visited.insert(child).second ||
        !read_process(proc_dir, child, record) || record.parent_id != top.pid) {
      continue;
    }
    total += record.user_time + record.kernel_time;
    std::vector<int> grandchildren;
    read_children(proc_dir, child, grandchildren);
    stack.push_back({child, std::move(grandchildren), 0});
  }
  return total;
}

bool pid_alive(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

int kill_hard(int pid) {
  if (pid <= 0) return ERR_KILL;
  if (kill(pid, SIGKILL) != 0 && errno != ESRCH) return ERR_KILL;
  return 0;
}
