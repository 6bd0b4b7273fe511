/*
 * Appends a record of each logged call to a text file in the home directory. append_command_log
 * builds the record in memory, with arguments passed through quote_arg, before it opens the file.
 * If the file cannot be opened the record is dropped silently.
 */
#include "tools/vboxsim/command_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tools/vboxsim/text_util.h"

namespace vboxsim {

std::string quote_arg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') out += '\\';
    // A raw line feed would break the "call" line in two.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string command_log_path(const std::string& home) {
  return home + "/vboxsim-commands.log";
}

void append_command_log(const std::string& home,
                        const std::vector<std::string>& argv,
                        const std::string& status, const std::string& output) {
  std::string record = fmt("call %d %s:", static_cast<int>(getpid()),
                           iso_time(now_seconds(), true).c_str());
  for (const auto& a : argv) record += " " + quote_arg(a);
  record += "\nstatus " + status + "\n";
  // The prefix keeps an output line reading "end" from being taken for the record's own end.
  for (const auto& line : split_lines(output)) record += "| " + line + "\n";
  record += "end\n";
  // One write under an advisory lock keeps concurrent records whole.
  std::string path = command_log_path(home);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  ssize_t n = write(fd, record.data(), record.size());
  (void)n;
  flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace vboxsim
