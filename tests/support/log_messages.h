// The program log as a list of messages, for comparing log lines whole.
#ifndef KELDRUN_TESTS_SUPPORT_LOG_MESSAGES_H_
#define KELDRUN_TESTS_SUPPORT_LOG_MESSAGES_H_

#include <sstream>
#include <string>
#include <vector>

// The message part of every line that carries the log prefix
// "YYYY-MM-DD HH:MM:SS (pid): ". Other lines (continuation lines of
// multi-line entries, anything written without the prefix) are left out, or
// kept whole with `other_lines`, so that a comparison of the whole log also
// sees them.
inline std::vector<std::string> log_messages(const std::string& log,
                                             bool other_lines = false) {
  std::vector<std::string> messages;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t head = line.find("): ");
    if (line.size() > 20 && line[4] == '-' && line[13] == ':' &&
        line[19] == ' ' && line[20] == '(' && head != std::string::npos) {
      messages.push_back(line.substr(head + 3));
    } else if (other_lines) {
      messages.push_back(line);
    }
  }
  return messages;
}

// The same messages in one text, each followed by a line feed.
inline std::string log_message_text(const std::string& log,
                                    bool other_lines = false) {
  std::string text;
  for (const std::string& message : log_messages(log, other_lines))
    text += message + "\n";
  return text;
}

#endif  // KELDRUN_TESTS_SUPPORT_LOG_MESSAGES_H_
