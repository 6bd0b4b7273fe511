#include "util/procinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/clock.h"
#include "util/error_numbers.h"

namespace {

// A stat line as the kernel writes it (52 fields), times in clock ticks.
std::string stat_line(int pid, const std::string& name, int ppid, int utime = 0,
                      int stime = 0) {
  return std::to_string(pid) + " (" + name + ") S " + std::to_string(ppid) +
         " 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(utime) + " " +
         std::to_string(stime) +
         " 0 0 20 0 1 0 12345 1000000 200 18446744073709551615 1 1 0 0 0 0 0"
         " 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0\n";
}

}  // namespace

TEST(PARSE_STAT_LINE_TEST, TakesTheNamedFields) {
  struct ROW {
    std::string line;
    int id, parent;
    std::string command;
    double user, kernel;
  };
  const ROW rows[] = {
      {stat_line(4321, "bash", 1, 250, 7), 4321, 1, "bash", 2.5, 0.07},
      {stat_line(77, "Web Content", 4321), 77, 4321, "Web Content", 0, 0},
      {stat_line(5, std::string(300, 'n'), 1), 5, 1, std::string(255, 'n'), 0,
       0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    PROCESS_RECORD out;
    ASSERT_TRUE(parse_stat_line(row.line.c_str(), out));
    EXPECT_EQ(out.id, row.id);
    EXPECT_EQ(out.parent_id, row.parent);
    EXPECT_EQ(std::string(out.command), row.command);
    EXPECT_NEAR(out.user_time, row.user, 1e-9);
    EXPECT_NEAR(out.kernel_time, row.kernel, 1e-9);
  }
}

TEST(PARSE_STAT_LINE_TEST, RejectsLinesWithFewerFields) {
  std::string full = stat_line(9, "x", 1);
  struct ROW {
    const char* label;
    std::string line;
  };
  const ROW rows[] = {
      {"paren in name", stat_line(6, "a)b", 1)},
      {"empty name", stat_line(7, "", 1)},
      {"38 fields", full.substr(0, full.find(" 17 3") + 3)},
      // Only 1023 bytes count, and they end inside the name.
      {"beyond 1023 bytes", stat_line(8, std::string(1100, 'n'), 1)},
      {"no pid", stat_line(-1, "x", 1)},
      {"garbage", "not a stat line"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.label);
    PROCESS_RECORD out;
    out.id = 99;
    EXPECT_FALSE(parse_stat_line(row.line.c_str(), out));
    EXPECT_EQ(out.id, 99);
  }
}

class FAKE_PROC_TEST : public SLOT_DIR_TEST {
 protected:
  void add_stat(const std::string& entry, const std::string& line) {
    mkdir("proc", 0755);
    ASSERT_EQ(mkdir(("proc/" + entry).c_str(), 0755), 0);
    write_file("proc/" + entry + "/stat", line);
  }
  // The children file of thread `tid` of process `pid`.
  void add_children(int pid, int tid, const std::string& ids) {
    std::string task = "proc/" + std::to_string(pid) + "/task";
    mkdir(task.c_str(), 0755);
    task += "/" + std::to_string(tid);
    ASSERT_EQ(mkdir(task.c_str(), 0755), 0);
    write_file(task + "/children", ids);
  }
};

TEST_F(FAKE_PROC_TEST, BuildsTheTreeFromParentLinks) {
  add_stat("1", stat_line(1, "init", 0));
  add_stat("20", stat_line(20, "shell", 1));
  add_stat("25", stat_line(25, "daemon", 1));
  add_stat("30", stat_line(30, "job", 20, 12, 3));
  add_stat("40", stat_line(40, "orphan", 999));
  add_stat("50", stat_line(50, "a)b", 1));  // left out
  add_stat("self", stat_line(70, "self", 1));
  ASSERT_EQ(mkdir("proc/60", 0755), 0);  // ended before its stat was read
  PROCESS_TABLE table;
  table[5].id = 5;  // an old snapshot is dropped
  EXPECT_EQ(procinfo_setup(table, "proc"), 0);
  std::vector<int> pids;
  for (const auto& item : table) pids.push_back(item.first);
  EXPECT_EQ(pids, (std::vector<int>{1, 20, 25, 30, 40}));
  EXPECT_EQ(table[1].children, (std::vector<int>{20, 25}));
  EXPECT_EQ(table[20].children, (std::vector<int>{30}));
  EXPECT_TRUE(table[30].children.empty());
  EXPECT_EQ(table[30].parent_id, 20);
  EXPECT_STREQ(table[30].command, "job");
  EXPECT_NEAR(table[30].user_time + table[30].kernel_time, 0.15, 1e-9);
  EXPECT_FALSE(table[30].visited);
}

// Both readings agree on every shape the tree can take; without children
// files the tree reading falls back to the scan.
TEST_F(FAKE_PROC_TEST, TreeReadingEqualsTheScan) {
  add_stat("1", stat_line(1, "init", 0, 9000, 9000));
  add_stat("10", stat_line(10, "VBoxHeadless", 1, 101, 7));
  add_stat("20", stat_line(20, "worker one", 10, 33, 1));
  add_stat("21", stat_line(21, "worker", 10, 5, 2));
  add_stat("30", stat_line(30, "nested", 21, 3, 3));
  add_stat("31", stat_line(31, "a)b", 21, 500, 500));  // left out by both
  add_stat("40", stat_line(40, "below a)b", 31, 700, 0));
  add_stat("41", stat_line(41, "moved away", 1, 800, 0));
  add_stat("50", stat_line(50, "busy neighbour", 1, 6000, 6000));
  add_children(1, 1, "10 41 50 ");
  add_children(10, 10, "21 ");
  add_children(10, 11, "20 21 ");  // a second thread, listing 21 again
  add_children(21, 21, "30 31 41 ");
  add_children(31, 31, "40 ");
  const double vm_tree = (101 + 7 + 33 + 1 + 5 + 2 + 3 + 3) / 100.0;
  struct ROW {
    int pid;
    double seconds;
  } rows[] = {{10, vm_tree}, {21, 0.13}, {30, 0.06}, {31, 0}, {60, 0}, {0, 0}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.pid);
    EXPECT_DOUBLE_EQ(tree_cpu_seconds_scan(row.pid, "proc"), row.seconds);
    EXPECT_EQ(tree_cpu_seconds(row.pid, "proc"),
              tree_cpu_seconds_scan(row.pid, "proc"));
  }
  // The children files are what the tree reading goes by: a parent link
  // that no file shows is the scan's alone.
  add_stat("22", stat_line(22, "unlisted", 10, 1, 0));
  EXPECT_DOUBLE_EQ(tree_cpu_seconds(10, "proc"), vm_tree);
  EXPECT_DOUBLE_EQ(tree_cpu_seconds_scan(10, "proc"), vm_tree + 0.01);
  for (const char* task : {"1", "10", "21", "31"})
    ASSERT_EQ(system(("rm -r proc/" + std::string(task) + "/task").c_str()), 0);
  EXPECT_DOUBLE_EQ(tree_cpu_seconds(10, "proc"), vm_tree + 0.01);
}

TEST_F(FAKE_PROC_TEST, UnreadableDirectoryGivesEmptyTable) {
  PROCESS_TABLE table;
  table[5].id = 5;
  STDERR_CAPTURE capture;
  EXPECT_EQ(procinfo_setup(table, "missing"), 0);
  EXPECT_EQ(capture.stop(), "procinfo_setup(): can't open /proc\n");
  EXPECT_TRUE(table.empty());
}

TEST(PROCINFO_SETUP_TEST, FindsThisProcessUnderItsParent) {
  PROCESS_TABLE table;
  ASSERT_EQ(procinfo_setup(table), 0);
  ASSERT_EQ(table.count(getpid()), 1u);
  const PROCESS_RECORD& self = table[getpid()];
  EXPECT_EQ(self.parent_id, getppid());
  EXPECT_STREQ(self.command, "util_proc_test");
  ASSERT_EQ(table.count(getppid()), 1u);
  const std::vector<int>& siblings = table[getppid()].children;
  EXPECT_NE(std::find(siblings.begin(), siblings.end(), getpid()),
            siblings.end());
}

namespace {

// What a forked test process does.
struct PLAN {
  double burn = 0;          // CPU seconds to use before reporting ready
  bool catch_term = false;  // report SIGTERM on the term pipe, keep running
  int children = 0;         // children of its own, following the same plan
};

struct READY {
  int pid;
  int parent;
};

int term_write_fd = -1;

void report_term(int) {
  int pid = getpid();
  if (write(term_write_fd, &pid, sizeof(pid)) < 0) return;
}

void burn_cpu(double seconds) {
  volatile unsigned spin = 0;
  for (;;) {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double used = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                  usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    if (used >= seconds) return;
    for (int i = 0; i < 100000; i++) spin = spin + 1;
  }
}

[[noreturn]] void run_plan(const PLAN& plan, int children, int parent,
                           int ready_fd) {
  // Dies with its parent, so that a failed test leaves nothing running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  if (plan.catch_term) {
    struct sigaction action = {};
    action.sa_handler = report_term;
    sigaction(SIGTERM, &action, nullptr);
  }
  int self = getpid();
  for (int i = 0; i < children; i++) {
    if (fork() == 0) run_plan(plan, 0, self, ready_fd);
  }
  burn_cpu(plan.burn);
  READY ready = {self, parent};
  if (write(ready_fd, &ready, sizeof(ready)) != sizeof(ready)) _exit(1);
  for (;;) pause();
}

bool read_within(int fd, void* buffer, size_t size, int timeout_ms) {
  pollfd wait = {fd, POLLIN, 0};
  return poll(&wait, 1, timeout_ms) == 1 &&
         read(fd, buffer, size) == static_cast<ssize_t>(size);
}

// Waits up to 10 s for `pid` to end (a zombie has ended); false on time-out.
bool wait_until_ended(int pid) {
  // The system call itself: some C library releases declare pidfd_open
  // without C linkage, so the wrapper does not link from C++.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd wait = {fd, POLLIN, 0};
  bool ended = poll(&wait, 1, 10000) == 1;
  close(fd);
  return ended;
}

// Waits up to 5 s for `pid`'s state letter to be (or, with `is` false, not
// to be) `state`.
bool reaches_state(int pid, char state, bool is = true) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  for (int step = 0; step < 500; step++) {
    std::string line = read_file(path);
    size_t end = line.rfind(") ");
    if (end != std::string::npos && (line[end + 2] == state) == is) {
      return true;
    }
    poll(nullptr, 0, 10);
  }
  return false;
}

// Waits up to 5 s for `pid` to enter or leave the stopped state 'T'.
bool reaches_stopped(int pid, bool stopped) {
  return reaches_state(pid, 'T', stopped);
}

// The pid of a child that has been reaped: a process that no longer exists.
int gone_pid() {
  int pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

// Forks real processes and leaves none behind: the test process adopts
// orphaned grandchildren, and TearDown kills and reaps everything. Sleeps
// go to the fixture's manual clock, whose before_each_sleep hook lets a
// test act while time jumps.
class PROCESS_TREE_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(pipe2(ready_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(term_pipe, O_CLOEXEC), 0);
    term_write_fd = term_pipe[1];
  }

  void TearDown() override {
    for (const READY& r : ready) kill(r.pid, SIGKILL);
    for (int pid : started) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    for (int fd : {ready_pipe[0], ready_pipe[1], term_pipe[0], term_pipe[1]})
      close(fd);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Starts a child following `plan` and returns its pid once it and its own
  // children have reported ready (-1 and a failure otherwise).
  int spawn(const PLAN& plan) {
    int self = getpid();
    int pid = fork();
    if (pid == 0) run_plan(plan, plan.children, self, ready_pipe[1]);
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return -1;
    }
    started.push_back(pid);
    for (int i = 0; i <= plan.children; i++) {
      READY r;
      if (!read_within(ready_pipe[0], &r, sizeof(r), 60000)) {
        ADD_FAILURE() << "process tree of " << pid << " not ready";
        return -1;
      }
      ready.push_back(r);
    }
    return pid;
  }

  // The children of `parent` that reported ready, in the order they did.
  std::vector<int> children_of(int parent) const {
    std::vector<int> found;
    for (const READY& r : ready) {
      if (r.parent == parent) found.push_back(r.pid);
    }
    return found;
  }

  // Whether `pid` reports a SIGTERM within 5 s.
  bool term_reported(int pid) {
    while (std::find(termed.begin(), termed.end(), pid) == termed.end()) {
      int from = 0;
      if (!read_within(term_pipe[0], &from, sizeof(from), 5000)) return false;
      termed.push_back(from);
    }
    return true;
  }

  MANUAL_CLOCK clock;
  std::vector<READY> ready;  // every process that reported ready
  std::vector<int> started;  // children forked by this process
  std::vector<int> termed;   // pids that reported a SIGTERM
  int ready_pipe[2] = {-1, -1};
  int term_pipe[2] = {-1, -1};
};

TEST_F(PROCESS_TREE_TEST, ListsGrandchildrenRightAfterTheirParent) {
  int a = spawn({0, false, 1});
  int b = spawn({});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int g = children_of(a).at(0);
  std::vector<int> expected =
      a < b ? std::vector<int>{a, g, b} : std::vector<int>{b, a, g};
  std::vector<int> out;
  list_descendants(getpid(), out);
  EXPECT_EQ(out, expected);
  list_descendants(a, out);
  EXPECT_EQ(out, std::vector<int>{g});
  for (int leaf : {b, gone_pid()}) {
    SCOPED_TRACE(leaf);
    out = {1, 2};
    list_descendants(leaf, out);
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(PROCESS_TREE_TEST, TreeCpuSecondsSumsTheProcessAndItsChildren) {
  int p = spawn({0.3, false, 2});
  ASSERT_GT(p, 0);
  std::vector<int> tree = children_of(p);
  ASSERT_EQ(tree.size(), 2u);
  tree.push_back(p);
  PROCESS_TABLE table;
  procinfo_setup(table);
  double each_sum = 0;
  for (int pid : tree) {
    SCOPED_TRACE(pid);
    double own = table[pid].user_time + table[pid].kernel_time;
    EXPECT_GE(own, 0.25);
    each_sum += own;
  }
  EXPECT_GE(tree_cpu_seconds(p), each_sum - 1e-9);
  EXPECT_EQ(tree_cpu_seconds(gone_pid()), 0);
  // Once all three sleep their times stand still, so both readings must
  // give the same number.
  for (int pid : tree) ASSERT_TRUE(reaches_state(pid, 'S')) << pid;
  EXPECT_EQ(tree_cpu_seconds(p), tree_cpu_seconds_scan(p));
}

TEST_F(PROCESS_TREE_TEST, StopsAndContinuesEveryDescendant) {
  int a = spawn({0, false, 1});
  ASSERT_GT(a, 0);
  int g = children_of(a).at(0);
  stop_or_continue_descendants(false);
  EXPECT_TRUE(reaches_stopped(a, true));
  EXPECT_TRUE(reaches_stopped(g, true));
  stop_or_continue_descendants(true);
  EXPECT_TRUE(reaches_stopped(a, false));
  EXPECT_TRUE(reaches_stopped(g, false));
}

TEST_F(PROCESS_TREE_TEST, TerminateWithoutChildSignalsEveryDescendant) {
  int a = spawn({0, true, 1});
  ASSERT_GT(a, 0);
  int g = children_of(a).at(0);
  terminate_descendants(0);
  EXPECT_TRUE(term_reported(a));
  EXPECT_TRUE(term_reported(g));
  EXPECT_TRUE(clock.calls().empty());
}

TEST_F(PROCESS_TREE_TEST, TerminateReturnsAtTheFirstCheckOnceTheChildEnded) {
  int a = spawn({});
  ASSERT_GT(a, 0);
  int sleeps = 0;
  bool ended = false;
  clock.before_each_sleep([&] {
    if (sleeps++ == 0) ended = wait_until_ended(a);
  });
  terminate_descendants(a);
  EXPECT_TRUE(ended);
  EXPECT_EQ(clock.calls(), std::vector<std::string>{"sleep 1"});
  // The check reaped it.
  EXPECT_EQ(waitpid(a, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PROCESS_TREE_TEST, TerminateSignalsEveryoneTwiceAfterTenChecks) {
  int a = spawn({0, true, 1});
  ASSERT_GT(a, 0);
  int g = children_of(a).at(0);
  // A process started during the wait is only in the second list.
  int late = 0;
  clock.before_each_sleep([&] {
    if (late == 0) late = spawn({0, true, 0});
  });
  terminate_descendants(a);
  EXPECT_EQ(clock.calls(), std::vector<std::string>(10, "sleep 1"));
  EXPECT_TRUE(term_reported(a));
  EXPECT_TRUE(term_reported(g));
  ASSERT_GT(late, 0);
  EXPECT_TRUE(term_reported(late));
  EXPECT_EQ(waitpid(a, nullptr, WNOHANG), 0);  // still running
}

TEST_F(PROCESS_TREE_TEST, PidAliveAndKillHard) {
  int gone = gone_pid();
  EXPECT_FALSE(pid_alive(gone));
  EXPECT_EQ(kill_hard(gone), 0);
  EXPECT_TRUE(pid_alive(getpid()));

  int a = spawn({});
  ASSERT_GT(a, 0);
  EXPECT_TRUE(pid_alive(a));
  EXPECT_EQ(kill_hard(a), 0);
  ASSERT_TRUE(wait_until_ended(a));
  int status = 0;
  ASSERT_EQ(waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // Pid 0 would be the caller's process group: try it in a group of its own.
  int lone = fork();
  if (lone == 0) {
    setpgid(0, 0);
    _exit(kill_hard(0) == ERR_KILL ? 0 : 1);
  }
  ASSERT_EQ(waitpid(lone, &status, 0), lone);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PROCESS_TREE_TEST, ProcessOfAnotherUserIsAliveButNotKillable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  int target = spawn({});
  ASSERT_GT(target, 0);
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        if (kill(target, 0) == 0 || errno != EPERM) _exit(3);
        if (!pid_alive(target)) _exit(4);
        _exit(kill_hard(target) == ERR_KILL ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(waitpid(target, nullptr, WNOHANG), 0);  // untouched
}
