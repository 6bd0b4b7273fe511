// A client of QEMU's human monitor over its UNIX socket: one command at a
// time, each answered up to the next "(qemu) " prompt.
#ifndef KELDRUN_TOOLS_VBOXSIM_QEMU_MONITOR_H_
#define KELDRUN_TOOLS_VBOXSIM_QEMU_MONITOR_H_

#include <string>

namespace vboxsim {

struct QEMU_MONITOR {
  int fd = -1;          // the connected socket, -1 when closed
  std::string pending;  // bytes read past the last prompt
};

// Connects, retrying while the socket is not there yet (QEMU creates it
// a moment after its start), for up to `seconds`, and reads the greeting.
// Returns 0, -ETIMEDOUT, or the error of connect.
int monitor_connect(const std::string& socket_path, double seconds,
                    QEMU_MONITOR* mon);

// Sends one command line and returns its output in *reply, without the
// echo, the terminal's escape sequences and the prompt. Returns 0,
// -EINVAL for a command with a line break, -EIO when QEMU refused it (the
// reply says why), -ETIMEDOUT when no prompt came within `seconds`, -EPIPE
// when QEMU closed the monitor (after "quit" that is the answer, and 0 is
// returned).
int monitor_command(QEMU_MONITOR* mon, const std::string& command,
                    double seconds, std::string* reply);

void monitor_close(QEMU_MONITOR* mon);

// The reply's text as monitor_command returns it, from the raw bytes that
// followed the command up to (not including) the prompt.
std::string monitor_reply_text(const std::string& raw,
                               const std::string& command);

// Whether a reply is QEMU's refusal of the command.
bool monitor_refused(const std::string& reply);

// The state word of an "info status" reply ("running", "paused",
// "shutdown", ...), "" when the reply holds none.
std::string monitor_status(const std::string& reply);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_QEMU_MONITOR_H_
