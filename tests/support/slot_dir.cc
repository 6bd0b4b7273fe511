/*
 * Puts each test in a temporary directory of its own and removes it afterwards, so tests can use
 * bare file names. Other helpers read and write files, run a body in a forked child and catch what
 * goes to stderr.
 */
#include "tests/support/slot_dir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof(buf)) ? buf : "";
}

void remove_tree(const std::string& path) {
  std::string cmd = "rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0)
    fprintf(stderr, "could not remove %s\n", path.c_str());
}

}  // namespace

void SLOT_DIR_TEST::SetUp() {
  previous_dir = current_dir();
  char templ[] = "/tmp/keldrun-slot-XXXXXX";
  char* made = mkdtemp(templ);
  ASSERT_NE(made, nullptr);
  slot = made;
  ASSERT_EQ(chdir(slot.c_str()), 0);
}

void SLOT_DIR_TEST::TearDown() {
  // The test leaves the slot before removing it, so the process is not left in a deleted
  // directory.
  if (!previous_dir.empty() && chdir(previous_dir.c_str()) != 0) {
    ADD_FAILURE() << "cannot return to " << previous_dir;
  }
  if (!slot.empty()) remove_tree(slot);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void copy_fixture(const std::string& fixture, const std::string& as) {
  write_file(as, read_file(std::string(KELDRUN_FIXTURES_DIR) + "/" + fixture));
}

CHILD_RESULT run_in_child(void (*body)(void*), void* arg) {
  CHILD_RESULT result;
  char templ[] = "/tmp/keldrun-err-XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) return result;
  // Text still buffered would be copied into the child by fork and could come out twice.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    body(arg);
    // _exit skips the flush that exit would do, along with the test program's exit handlers.
    fflush(stderr);
    _exit(0);
  }
  close(fd);
  int status = 0;
  // A child killed by SIGSEGV, signal 11, is reported as 139.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  result.err = read_file(templ);
  unlink(templ);
  return result;
}

STDERR_CAPTURE::STDERR_CAPTURE() {
  char templ[] = "/tmp/keldrun-cap-XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) return;
  path = templ;
  // Text buffered so far belongs to the old stderr, so it goes out before the switch.
  fflush(stderr);
  saved_fd = dup(2);
  dup2(fd, 2);
  close(fd);
}

STDERR_CAPTURE::~STDERR_CAPTURE() { stop(); }

std::string STDERR_CAPTURE::stop() {
  // saved_fd is -1 after a stop, so the destructor's own call then does nothing.
  if (saved_fd < 0) return "";
  fflush(stderr);
  dup2(saved_fd, 2);
  close(saved_fd);
  saved_fd = -1;
  std::string text = read_file(path);
  unlink(path.c_str());
  return text;
}
