/*
 * Checks how a program is started for a run: its directory, its empty input, how its path is
 * resolved, and the errors when it cannot start. Real shell scripts and child processes are used,
 * and the tests reap the children that did start.
 */
#include "tools/clientsim/processes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"

namespace {

using CLIENTSIM_PROCESSES_TEST = SLOT_DIR_TEST;

// The program runs in the given directory with nothing on its standard
// input, and a relative program path is the caller's, not the slot's.
TEST_F(CLIENTSIM_PROCESSES_TEST, ProgramRunsInItsDirectoryWithNoInput) {
  // With an empty input, cat ends at once and leaves an empty file; an inherited terminal could
  // keep it waiting.
  write_file("prog.sh", "pwd > where\ncat > input\n");
  chmod("prog.sh", 0755);
  ASSERT_EQ(mkdir("task", 0755), 0);
  pid_t pid = 0;
  std::string error;
  ASSERT_EQ(start_program({"sh", "../prog.sh"}, "task", &pid, &error), 0)
      << error;
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(wait_status_text(status), "exit status 0");
  EXPECT_EQ(read_file("task/where"), slot + "/task\n");
  EXPECT_EQ(read_file("task/input"), "");

  // The script lies in the caller's directory and not in task, so this fails if the path is looked
  // up after changing directory.
  ASSERT_EQ(start_program({"./prog.sh"}, "task", &pid, &error), 0) << error;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(wait_status_text(status), "exit status 0");
}

TEST_F(CLIENTSIM_PROCESSES_TEST, ProgramThatCannotStartIsAnErrorWithALine) {
  ASSERT_EQ(mkdir("task", 0755), 0);
  const struct {
    std::vector<std::string> argv;
    const char* dir;
    int want;
    const char* line;
  } rows[] = {
      {{}, "task", -EINVAL, "no program to start"},
      {{"./no-such-program"},
       "task",
       -ENOENT,
       "cannot start ./no-such-program: No such file or directory"},
      {{"no-such-program-on-the-path"},
       "task",
       -ENOENT,
       "cannot start no-such-program-on-the-path: No such file or directory"},
      {{"true"},
       "no-such-dir",
       -ENOENT,
       "cannot start true: No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    pid_t pid = 0;
    std::string error;
    EXPECT_EQ(start_program(row.argv, row.dir, &pid, &error), row.want);
    EXPECT_EQ(error, row.line);
    // The pid must stay untouched on failure, so that a caller cannot wait for or signal a child
    // that is not there.
    EXPECT_EQ(pid, 0);
  }
  // Each child that failed has been reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that no child is left at all, not even a zombie.
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
