#include "vm/quote_arg.h"

#include <cctype>
#include <cstring>

namespace {

// The only characters that keep a special meaning inside double quotes.
bool escaped_in_quotes(char c) {
  return c == '"' || c == '\\' || c == '$' || c == '`';
}

// Characters the shell takes literally outside quotes, anywhere in a word.
bool plain(char c, bool first_word) {
  if (isalnum(static_cast<unsigned char>(c))) return true;
  // '=' would make the first word an assignment.
  if (c == '=') return !first_word;
  return c != '\0' && strchr("-_./:,+@%", c) != nullptr;
}

}  // namespace

std::string quote_arg(const std::string& value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '"';
  for (char c : value) {
    if (escaped_in_quotes(c)) quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool split_command_line(const std::string& line,
                        std::vector<std::string>& args) {
  args.clear();
  std::string word;
  bool in_word = false;
  bool quoted = false;
  bool readable = true;
  for (size_t i = 0; i < line.size() && readable; ++i) {
    char c = line[i];
    char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && escaped_in_quotes(next)) {
        word += next;
        ++i;
      } else {
        // The shell would expand these or join the lines, and its line ends
        // at a NUL.
        readable =
            c != '$' && c != '`' && c != '\0' && !(c == '\\' && next == '\n');
        word += c;
      }
    } else if (c == ' ') {
      if (in_word) args.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '"') {
      quoted = in_word = true;
    } else {
      readable = plain(c, args.empty());
      word += c;
      in_word = true;
    }
  }
  if (in_word) args.push_back(word);
  if (!readable || quoted || args.empty()) {
    args.clear();
    return false;
  }
  return true;
}
