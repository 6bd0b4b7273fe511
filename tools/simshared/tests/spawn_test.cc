/*
 * Runs spawn_program on real programs and checks what it reports about them. The first test feeds
 * a running cat through a pipe and reads its output file, which proves both the early return and
 * the redirection. The second makes the start fail, in the exec or in the set-up, and checks the
 * error, the reaping and that nothing ran.
 */
#include "tools/simshared/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"

namespace {

using simshared::spawn_program;
using simshared::SPAWN_STEP;

using SIM_SPAWN = SLOT_DIR_TEST;

struct STDIO {
  int in = -1, out = -1;
};

// Handed over as the child's set-up. Zero lets the exec go ahead; an errno value stops it and
// reaches the caller negated, as EACCES does in the table below.
int redirect(void* context) {
  const STDIO* io = static_cast<const STDIO*>(context);
  if (dup2(io->in, 0) < 0 || dup2(io->out, 1) < 0) return errno;
  return 0;
}

int refuse(void* context) { return *static_cast<int*>(context); }

// True when the test process has no child left, reaped or not.
bool no_children() {
  // With WNOHANG a running child gives 0 and a finished one its pid, so only ECHILD proves that
  // none is left.
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// The pointers lead into the strings of words, which must outlive the array and stay unchanged.
// The null at the end is what exec needs.
std::vector<char*> args(std::vector<std::string>* words) {
  std::vector<char*> argv;
  for (std::string& w : *words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return argv;
}

// The program keeps running on its input; the call must come back once it
// has exec'd, not when it ends, and the child's set-up runs before the exec.
TEST_F(SIM_SPAWN, ReturnsOnceTheProgramRunsWithItsSetUpApplied) {
  int input[2];
  // Without O_CLOEXEC cat would inherit the write end and never see the end of its input. The
  // copies dup2 makes on 0 and 1 stay open.
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  STDIO io;
  io.in = input[0];
  io.out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(io.out, 0);
  std::vector<std::string> words = {"cat"};
  std::vector<char*> argv = args(&words);
  pid_t pid = -1;
  // Starts at a value the test does not expect, so the check shows that the call wrote it.
  SPAWN_STEP failed = SPAWN_STEP::kPipe;
  ASSERT_EQ(spawn_program(argv.data(), redirect, &io, &pid, &failed), 0);
  EXPECT_EQ(failed, SPAWN_STEP::kNone);
  ASSERT_GT(pid, 0);
  close(input[0]);
  close(io.out);
  ASSERT_EQ(write(input[1], "through", 7), 7);
  close(input[1]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file("out.txt"), "through");
}

TEST_F(SIM_SPAWN, ReportsWhyTheChildDidNotStartAndReapsIt) {
  const struct {
    const char* program;
    int setup_error;  // what the set-up returns; 0: no set-up
    int want;
  } rows[] = {
      {"./no-such-program", 0, -ENOENT},
      {"no-such-program-on-the-path", 0, -ENOENT},
      {"sh", EACCES, -EACCES},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    std::vector<std::string> words = {row.program, "-c", "echo ran > ran.txt"};
    std::vector<char*> argv = args(&words);
    int setup_error = row.setup_error;
    pid_t pid = -1;
    SPAWN_STEP failed = SPAWN_STEP::kNone;
    EXPECT_EQ(spawn_program(argv.data(), setup_error ? refuse : nullptr,
                            &setup_error, &pid, &failed),
              row.want);
    EXPECT_EQ(failed, SPAWN_STEP::kChild);
    EXPECT_EQ(pid, -1);
    EXPECT_TRUE(no_children());
    EXPECT_EQ(access("ran.txt", F_OK), -1);
  }
}

}  // namespace
