// The program log as a list of messages, for comparing log lines whole.
#ifndef KELDRUN_TESTS_VM_VBOXMANAGE_LOG_MESSAGES_H_
#define KELDRUN_TESTS_VM_VBOXMANAGE_LOG_MESSAGES_H_

#include <sstream>
#include <string>
#include <vector>

// The message part of every line that carries the log prefix
// "YYYY-MM-DD HH:MM:SS (pid): "; continuation lines of multi-line entries are
// left out.
inline std::vector<std::string> log_messages(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t head = line.find("): ");
    if (line.size() > 20 && line[4] == '-' && line[13] == ':' &&
        line[19] == ' ' && line[20] == '(' && head != std::string::npos) {
      messages.push_back(line.substr(head + 3));
    }
  }
  return messages;
}

#endif  // KELDRUN_TESTS_VM_VBOXMANAGE_LOG_MESSAGES_H_
