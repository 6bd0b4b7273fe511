// The program log as a list of messages, for comparing log lines whole.
#ifndef KELDRUN_TESTS_SUPPORT_LOG_MESSAGES_H_
#define KELDRUN_TESTS_SUPPORT_LOG_MESSAGES_H_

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

// The same messages in one text, each followed by a line feed.
inline std::string log_message_text(const std::string& log) {
  std::string text;
  for (const std::string& message : log_messages(log)) text += message + "\n";
  return text;
}

#endif  // KELDRUN_TESTS_SUPPORT_LOG_MESSAGES_H_
