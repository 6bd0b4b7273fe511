/*
 * Finds a free port by binding a TCP socket to port 0, reading back the number the system assigned
 * and closing the socket.
 */
#include "util/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/text.h"

int open_tcp_socket(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    char buf[256];
    snprintf(buf, sizeof(buf), "%s socket()", format_date_time(now_seconds()));
    perror(buf);
    return ERR_SOCKET;
  }
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    return ERR_FCNTL;
  }
  return 0;
}

int pick_free_port(bool any, int& port) {
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  // Port 0 asks the system to choose.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);

  int fd = -1;
  int rc = open_tcp_socket(fd);
  if (rc != 0) {
    // open_tcp_socket hands back an open socket when only close-on-exec
    // failed; it is of no use here.
    if (fd >= 0) close(fd);
    return rc;
  }
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return ERR_BIND;
  }
  socklen_t len = sizeof(addr);
  // Overwrites `addr` with the bound address, whose port is in network byte order; ntohs converts
  // it below.
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
    // Saved first because close may change errno.
    int error = errno;
    close(fd);
    return error;
  }
  port = ntohs(addr.sin_port);
  close(fd);
  return 0;
}
