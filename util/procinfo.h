// Process trees read from /proc. CPU accounting and clean shutdown work on
// the tree below a process rather than on pids the program started itself,
// so that grandchildren it never saw being created are counted and stopped
// too. Every call reads /proc anew; nothing is cached and no state is shared,
// so any thread may call these functions.
#ifndef KELDRUN_UTIL_PROCINFO_H_
#define KELDRUN_UTIL_PROCINFO_H_

#include <map>
#include <vector>

// One process, from the first line of its stat file.
struct PROCESS_RECORD {
  int id = 0;                 // pid (field 1)
  int parent_id = 0;          // ppid (field 4)
  char command[256] = {};     // the name between the parentheses (field 2)
  double user_time = 0;       // seconds of user CPU time (utime / 100)
  double kernel_time = 0;     // seconds of kernel CPU time (stime / 100)
  std::vector<int> children;  // pids whose parent is this one, ascending
  bool visited = false;       // set by a tree walk so nothing counts twice
};

// A snapshot of all processes by pid, built for one query and dropped.
typedef std::map<int, PROCESS_RECORD> PROCESS_TABLE;

// Parses one stat line (only its first 1023 bytes count) into `out`, leaving
// `children` and `visited` alone. Returns false, with `out` unchanged, when
// the line yields fewer than the 39 fields that are scanned (a truncated
// line, an empty name, a name containing ')') or the pid is not positive.
bool parse_stat_line(const char* line, PROCESS_RECORD& out);

// Clears `table` and fills it with every process listed under `proc_dir`
// (entries whose name starts with a digit), then links each record to its
// parent's `children`. Processes whose stat file vanished or does not parse
// are left out; those whose parent is not in the table are roots. Always
// returns 0: when the directory cannot be opened it writes
// "procinfo_setup(): can't open /proc\n" to stderr and the table stays empty.
int procinfo_setup(PROCESS_TABLE& table, const char* proc_dir = "/proc");

// Sets `out` to every descendant of `pid`, depth first: each child is
// followed by its own descendants before its next sibling. `pid` itself is
// not listed; an unknown pid or one without children gives an empty list.
void list_descendants(int pid, std::vector<int>& out);

// Sends SIGCONT (resume true) or SIGSTOP (resume false) to every descendant
// of the calling process.
void stop_or_continue_descendants(bool resume);

// Child 0 (or below): sends SIGTERM to every descendant of the calling
// process and returns. Otherwise sends SIGTERM to `child` and checks up to
// 10 times, one sleep_seconds(1) before each check, whether one of the
// descendants listed beforehand is still running (reaping those that have
// ended); it returns at the first check that finds none. After 10 checks
// that found one, every listed process gets SIGTERM, and so does every
// process of a fresh list of descendants. Main thread: it reaps children.
void terminate_descendants(int child);

// User plus kernel CPU seconds of `pid` and all its living descendants;
// 0 when `pid` is not found. Reaped processes no longer count. Reads only
// the tree itself: each process's children from the "children" files of
// its threads under <proc_dir>/<pid>/task, each counted when its stat line
// parses and names that parent. Where the system has no such files it
// falls back to tree_cpu_seconds_scan. Same result as the scan: the same
// processes, summed in the same order.
double tree_cpu_seconds(int pid, const char* proc_dir = "/proc");

// The same sum over a table of every process of the host (procinfo_setup);
// its cost grows with the host's process count.
double tree_cpu_seconds_scan(int pid, const char* proc_dir = "/proc");

// True unless kill(pid, 0) fails with ESRCH: a process of another user
// (EPERM) is alive.
bool pid_alive(int pid);

// Sends SIGKILL to `pid`. Returns 0, also when the process no longer exists
// (ESRCH), or ERR_KILL (-164) when kill fails otherwise. A pid of 0 or below
// would name a process group, so it is refused with ERR_KILL unsent.
int kill_hard(int pid);

#endif  // KELDRUN_UTIL_PROCINFO_H_
