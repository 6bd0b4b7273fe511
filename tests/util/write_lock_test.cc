#include "util/write_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/slot_dir.h"
#include "util/error_numbers.h"
#include "util/files.h"

class WRITE_LOCK_TEST : public SLOT_DIR_TEST {};

namespace {

// A second process with a WRITE_LOCK of its own on `path`. It tries acquire
// once at start and once more on the same object when told to.
class LOCK_CHILD {
 public:
  explicit LOCK_CHILD(const char* path) {
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid = fork();
    // Each side closes the ends it does not use, so that either sees the
    // other go away.
    if (pid != 0) {
      close_fd(to_child[0]);
      close_fd(from_child[1]);
      return;
    }
    close_fd(to_child[1]);
    close_fd(from_child[0]);
    WRITE_LOCK lock;
    report(lock.acquire(path));
    char go = 0;
    if (read(to_child[0], &go, 1) == 1) report(lock.acquire(path));
    _exit(0);
  }
  ~LOCK_CHILD() {
    for (int* fd : {&to_child[0], &to_child[1], &from_child[0], &from_child[1]})
      close_fd(*fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }

  // The result of the child's next acquire.
  int first_result() { return next_result(); }
  int retry_result() {
    char go = 1;
    if (write(to_child[1], &go, 1) != 1) return 1;
    return next_result();
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void report(int rc) {
    if (write(from_child[1], &rc, sizeof(rc)) != sizeof(rc)) _exit(1);
  }
  int next_result() {
    int rc = 1;  // no result: the child is gone
    if (read(from_child[0], &rc, sizeof(rc)) != sizeof(rc)) return 1;
    return rc;
  }

  pid_t pid = -1;
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
};

}  // namespace

TEST_F(WRITE_LOCK_TEST, AcquireCreatesLockFileAndRepeats) {
  mode_t previous = umask(0);
  WRITE_LOCK lock;
  EXPECT_EQ(lock.acquire("orvik_lockfile"), 0);
  umask(previous);
  EXPECT_TRUE(lock.held);
  struct stat sb;
  ASSERT_EQ(stat("orvik_lockfile", &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0664u);
  EXPECT_EQ(lock.acquire("orvik_lockfile"), 0);
}

TEST_F(WRITE_LOCK_TEST, OtherProcessIsRefusedUntilRelease) {
  WRITE_LOCK lock;
  ASSERT_EQ(lock.acquire("orvik_lockfile"), 0);
  LOCK_CHILD child("orvik_lockfile");
  EXPECT_EQ(child.first_result(), ERR_FCNTL);
  EXPECT_EQ(lock.release("orvik_lockfile"), 0);
  EXPECT_FALSE(lock.held);
  EXPECT_EQ(lock.descriptor, -1);
  EXPECT_FALSE(path_exists("orvik_lockfile"));
  // The child kept its descriptor after the refusal and now gets the lock.
  EXPECT_EQ(child.retry_result(), 0);
}

TEST_F(WRITE_LOCK_TEST, DestructorDropsLockButKeepsFile) {
  {
    WRITE_LOCK lock;
    ASSERT_EQ(lock.acquire("orvik_lockfile"), 0);
  }
  EXPECT_TRUE(path_exists("orvik_lockfile"));
  LOCK_CHILD child("orvik_lockfile");
  EXPECT_EQ(child.first_result(), 0);
}

TEST_F(WRITE_LOCK_TEST, LockFileThatDoesNotOpen) {
  WRITE_LOCK lock;
  EXPECT_EQ(lock.acquire("no_dir/orvik_lockfile"), ERR_OPEN);
  EXPECT_FALSE(lock.held);
  EXPECT_EQ(lock.descriptor, -1);
}
