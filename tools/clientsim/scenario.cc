#include "tools/clientsim/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

const char* const action_names[] = {
    "suspend",         "resume",          "quit",
    "abort",           "reread_app_info", "network_available",
    "suspend_network", "stop_heartbeats", "start_heartbeats",
    "vanish"};
constexpr int ACTION_COUNT = sizeof(action_names) / sizeof(action_names[0]);

int action_of(const std::string& word) {
  for (int i = 0; i < ACTION_COUNT; ++i)
    if (word == action_names[i]) return i;
  return -1;
}

// Splits into steps at newlines and ';', dropping comments.
std::vector<std::string> step_texts(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool in_comment = false;
  for (char c : text) {
    if (c == '\n' || c == ';') {
      out.push_back(current);
      current.clear();
      in_comment = false;
    } else if (c == '#') {
      in_comment = true;
    } else if (!in_comment) {
      current += c;
    }
  }
  out.push_back(current);
  return out;
}

int parse_step(const std::vector<std::string>& words, SCENARIO_STEP* step,
               std::string* why) {
  const char* s = words[0].c_str();
  char* end = nullptr;
  errno = 0;
  double at = strtod(s, &end);
  if (end == s || *end != '\0' || errno != 0 || !std::isfinite(at) || at < 0) {
    *why = "bad time '" + words[0] + "'";
    return -EINVAL;
  }
  if (words.size() < 2) {
    *why = "no action";
    return -EINVAL;
  }
  int action = action_of(words[1]);
  if (action < 0) {
    *why = "unknown action '" + words[1] + "'";
    return -EINVAL;
  }
  step->at = at;
  step->action = action;
  size_t args = words.size() - 2;
  if (action == ACTION_SUSPEND_NETWORK) {
    if (args != 1 || (words[2] != "on" && words[2] != "off")) {
      *why = "suspend_network needs 'on' or 'off'";
      return -EINVAL;
    }
    step->on = words[2] == "on";
  } else if (action == ACTION_REREAD_APP_INFO) {
    for (size_t i = 2; i < words.size(); ++i) {
      if (words[i].find('=') == std::string::npos) {
        *why = "reread_app_info takes name=value, not '" + words[i] + "'";
        return -EINVAL;
      }
      step->settings.push_back(words[i]);
    }
  } else if (args != 0) {
    *why = std::string(action_names[action]) + " takes no argument";
    return -EINVAL;
  }
  return 0;
}

}  // namespace

const char* action_name(int action) {
  return action >= 0 && action < ACTION_COUNT ? action_names[action] : "?";
}

int parse_scenario(const std::string& text, std::vector<SCENARIO_STEP>* steps,
                   std::string* error) {
  std::vector<SCENARIO_STEP> parsed;
  int number = 0;
  for (const std::string& piece : step_texts(text)) {
    std::istringstream in(piece);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // "stop heartbeats" reads as well as "stop_heartbeats".
    if (words.size() == 3 && (words[1] == "stop" || words[1] == "start") &&
        words[2] == "heartbeats") {
      words[1] += "_heartbeats";
      words.pop_back();
    }
    if (words.empty()) continue;
    ++number;
    SCENARIO_STEP step;
    std::string why;
    if (parse_step(words, &step, &why) != 0) {
      *error = "scenario step " + std::to_string(number) + ": " + why;
      return -EINVAL;
    }
    parsed.push_back(step);
  }
  steps->insert(steps->end(), parsed.begin(), parsed.end());
  std::stable_sort(steps->begin(), steps->end(),
                   [](const SCENARIO_STEP& a, const SCENARIO_STEP& b) {
                     return a.at < b.at;
                   });
  return 0;
}
