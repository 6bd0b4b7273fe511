/*
 * Checks that sockets are opened close-on-exec, that picked ports can really be bound, and that
 * failures return the right code. Descriptor leaks are found by comparing open_fd_count before and
 * after a call. The failure cases need a process-wide limit or a network namespace, so they run in
 * a child that prints its results for the parent to compare.
 */
#include "util/network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/error_numbers.h"
#include "util/text.h"

namespace {

// Binds a fresh socket on 127.0.0.1 to `port` (0 = any); returns the
// socket, or -1 when bind fails.
int bind_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Open descriptors of this process (the listing's own is not counted).
int open_fd_count() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') count++;
  }
  closedir(dir);
  return count - 1;
}

}  // namespace

TEST(PICK_FREE_PORT_TEST, SuccessivePortsAreFreeOnLoopback) {
  for (bool any : {false, true}) {
    SCOPED_TRACE(any ? "any interface" : "loopback");
    int before = open_fd_count();
    int first = 0;
    int second = 0;
    ASSERT_EQ(pick_free_port(any, first), 0);
    ASSERT_EQ(pick_free_port(any, second), 0);
    EXPECT_EQ(open_fd_count(), before);
    for (int port : {first, second}) {
      ASSERT_GT(port, 0);
      int fd = bind_loopback(port);
      EXPECT_GE(fd, 0) << "port " << port;
      if (fd >= 0) close(fd);
    }
  }
}

TEST(OPEN_TCP_SOCKET_TEST, DescriptorIsCloseOnExec) {
  int fd = -1;
  ASSERT_EQ(open_tcp_socket(fd), 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

TEST(OPEN_TCP_SOCKET_TEST, FailureIsReportedWithTimeStamp) {
  CHILD_RESULT child = run_in_child(
      [](void*) {
        MANUAL_CLOCK clock;
        // No descriptor left for the socket.
        struct rlimit limit = {0, 0};
        getrlimit(RLIMIT_NOFILE, &limit);
        // With a soft limit of 0 each new descriptor is refused with EMFILE, while those already
        // open, stderr among them, keep working for the report.
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Starts at 7 so that the -1 in the report can only come from open_tcp_socket.
        int fd = 7;
        int rc = open_tcp_socket(fd);
        fprintf(stderr, "|%d %d", rc, fd);
      },
      nullptr);
  // The expected stamp relies on this clock and the child's, both default-constructed, starting at
  // the same time.
  MANUAL_CLOCK clock;
  std::string expected = std::string(format_date_time(clock.now())) +
                         " socket(): Too many open files\n|" +
                         std::to_string(ERR_SOCKET) + " -1";
  EXPECT_EQ(child.err, expected);
}

TEST(PICK_FREE_PORT_TEST, BindFailureLeavesNoDescriptor) {
  // In a network namespace of its own the child can narrow the port range
  // to two ports and take both, so that no port is left to bind.
  CHILD_RESULT child = run_in_child(
      [](void*) {
        FILE* range = nullptr;
        if (unshare(CLONE_NEWNET) != 0 ||
            !(range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "w"))) {
          fprintf(stderr, "skip");
          return;
        }
        fputs("40000 40001", range);
        // The buffered range reaches the kernel only at fclose, so a refusal shows there. The
        // first two sockets stay open on purpose to hold ports 40000 and 40001; the third bind has
        // to fail, which proves the range is used up.
        if (fclose(range) != 0 || bind_loopback(0) < 0 ||
            bind_loopback(0) < 0 || bind_loopback(0) >= 0) {
          fprintf(stderr, "skip");
          return;
        }
        // Counted after the two sockets are taken, so the difference covers pick_free_port alone.
        int before = open_fd_count();
        int port = -1;
        int rc = pick_free_port(false, port);
        fprintf(stderr, "%d %d %d", rc, port, open_fd_count() - before);
      },
      nullptr);
  if (child.err == "skip") GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(child.err, std::to_string(ERR_BIND) + " -1 0");
}
