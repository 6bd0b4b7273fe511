/*
 * Speaks to QEMU's human monitor in strict turns: one line is sent, then input is read up to the
 * next prompt. Connecting waits for the socket, reads the greeting and leaves the stream just
 * behind a prompt, where a command has to start. A raw reply loses its terminal codes and echo
 * before it is tested for a refusal. The descriptor and unread bytes live in the caller's
 * QEMU_MONITOR.
 */
#include "tools/vboxsim/qemu_monitor.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

const char kPrompt[] = "(qemu) ";

// Reads until the buffer holds a prompt; returns what came before it and
// keeps the rest.
int read_to_prompt(QEMU_MONITOR* mon, double seconds, std::string* before) {
  double deadline = now_seconds() + seconds;
  for (;;) {
    // Searching the whole buffer also finds a prompt that was split across two reads.
    size_t at = mon->pending.find(kPrompt);
    if (at != std::string::npos) {
      *before = mon->pending.substr(0, at);
      mon->pending.erase(0, at + strlen(kPrompt));
      return 0;
    }
    double left = deadline - now_seconds();
    if (left <= 0) return -ETIMEDOUT;
    struct pollfd p = {mon->fd, POLLIN, 0};
    // The added millisecond rounds up: with 0.4 ms left the cast gives 0, and the loop would spin
    // until the deadline.
    int n = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) continue;
    char buf[4096];
    ssize_t got = read(mon->fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) {
      *before = mon->pending;
      mon->pending.clear();
      return -EPIPE;
    }
    mon->pending.append(buf, static_cast<size_t>(got));
  }
}

int write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the process.
    // A short send goes on from `done`.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Drops ANSI escape sequences (the monitor's line editing) and carriage
// returns.
std::string plain(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r') continue;
    if (c != '\033') {
      out += c;
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '[') {
      // For "\033[K", i moves from the escape to 'K', a final byte in '@'..'~', and the for loop
      // steps past it. An unfinished sequence is dropped to the end of the text.
      i += 2;
      while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

int monitor_connect(const std::string& socket_path, double seconds,
                    QEMU_MONITOR* mon) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path has to leave room for the terminating zero that memset put there.
  if (socket_path.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
  memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  double deadline = now_seconds() + seconds;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) ==
        0) {
      monitor_close(mon);
      mon->fd = fd;
      std::string greeting;
      int rc = read_to_prompt(mon, deadline - now_seconds(), &greeting);
      if (rc != 0) monitor_close(mon);
      return rc;
    }
    int err = errno;
    close(fd);
    // ENOENT means no socket file yet, ECONNREFUSED a file that nobody listens on; both can pass
    // with time, so only they are retried.
    if (err != ENOENT && err != ECONNREFUSED) return -err;
    if (now_seconds() >= deadline) return -ETIMEDOUT;
    sleep_for(0.05);
  }
}

int monitor_command(QEMU_MONITOR* mon, const std::string& command,
                    double seconds, std::string* reply) {
  reply->clear();
  // A line break would send two commands and draw two prompts, so later replies would be one
  // behind.
  if (command.find_first_of("\r\n") != std::string::npos) return -EINVAL;
  if (mon->fd < 0) return -EPIPE;
  int rc = write_all(mon->fd, command + "\n");
  if (rc != 0) return rc;
  std::string raw;
  rc = read_to_prompt(mon, seconds, &raw);
  *reply = monitor_reply_text(raw, command);
  if (rc == -EPIPE) {
    monitor_close(mon);
    if (trim(command) == "quit") return 0;
  }
  if (rc == 0 && monitor_refused(*reply)) return -EIO;
  return rc;
}

void monitor_close(QEMU_MONITOR* mon) {
  if (mon->fd >= 0) close(mon->fd);
  mon->fd = -1;
  mon->pending.clear();
}

std::string monitor_reply_text(const std::string& raw,
                               const std::string& command) {
  std::string text = plain(raw);
  // The monitor echoes the line it was sent, redrawn after each character
  // (so the whole line shows last); the output follows.
  size_t echo = text.find(command);
  if (echo != std::string::npos) {
    // The output starts on the line after the echo; an echo with no line break after it means
    // there was no output.
    size_t eol = text.find('\n', echo + command.size());
    text = eol == std::string::npos ? "" : text.substr(eol + 1);
  }
  return text;
}

bool monitor_refused(const std::string& reply) {
  for (const auto& line : split_lines(reply)) {
    if (starts_with(line, "Error: ") || starts_with(line, "unknown command:")) {
      return true;
    }
  }
  return false;
}

std::string monitor_status(const std::string& reply) {
  const std::string key = "VM status: ";
  for (const auto& line : split_lines(reply)) {
    if (!starts_with(line, key)) continue;
    std::string word = line.substr(key.size());
    // The set holds a space and '(', so "paused (x)" gives "paused"; with neither present, npos
    // keeps the whole word.
    size_t end = word.find_first_of(" (");
    return trim(word.substr(0, end));
  }
  return "";
}

}  // namespace vboxsim
