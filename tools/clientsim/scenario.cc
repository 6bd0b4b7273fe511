/*
 * Turns scenario text into an ordered list of steps for the run to follow. parse_scenario cuts the
 * text into pieces, splits a piece into words and hands them to parse_step, which lets
 * parse_moment read the time or the awaited path and then checks the action and its arguments. A
 * failure travels back as a reason in `why`, to which parse_scenario adds the step number. New
 * steps gather in a local list and reach the caller's list once the whole text has parsed; the
 * timed steps are sorted after that.
 */
#include "tools/clientsim/scenario.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// The index is the SCENARIO_ACTION value, so the order must match the enum in scenario.h; an entry
// out of place would make a word parse as another action.
const char* const action_names[] = {
    "suspend",         "resume",          "quit",
    "abort",           "reread_app_info", "network_available",
    "suspend_network", "stop_heartbeats", "start_heartbeats",
    "vanish",          "signal"};
constexpr int ACTION_COUNT = sizeof(action_names) / sizeof(action_names[0]);

int action_of(const std::string& word) {
  for (int i = 0; i < ACTION_COUNT; ++i)
    if (word == action_names[i]) return i;
  return -1;
}

// The signals a step may send, by name without "SIG".
struct SIGNAL_NAME {
  const char* name;
  int number;
};
const SIGNAL_NAME signal_names[] = {{"TERM", SIGTERM}, {"INT", SIGINT},
                                    {"HUP", SIGHUP},   {"USR1", SIGUSR1},
                                    {"USR2", SIGUSR2}, {"KILL", SIGKILL}};

// Returns 0 for an unknown name, a number no listed signal has. The match is case-sensitive:
// "SIGTERM" and "TERM" both work, "term" does not.
int signal_of(std::string word) {
  if (word.compare(0, 3, "SIG") == 0) word.erase(0, 3);
  for (const SIGNAL_NAME& s : signal_names)
    if (word == s.name) return s.number;
  return 0;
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
      // A ';' ends a comment too, so "# later; 5 quit" still yields the step "5 quit".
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

// The slot is the only place a step may look: the files there are written
// by the program and its guest.
bool inside_slot(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  std::istringstream in(path);
  // Compares whole path parts: "a..b" passes, "a/../b" is refused.
  for (std::string part; std::getline(in, part, '/');)
    if (part == "..") return false;
  return true;
}

// The moment of a step: its second, or "when <path>". Returns the index of
// the action's word, or -1 with `why` set.
int parse_moment(const std::vector<std::string>& words, SCENARIO_STEP* step,
                 std::string* why) {
  if (words[0] == "when") {
    if (words.size() < 2) {
      *why = "when needs a path";
      return -1;
    }
    if (!inside_slot(words[1])) {
      *why = "when path '" + words[1] + "' is not inside the slot";
      return -1;
    }
    step->when = words[1];
    return 2;
  }
  const char* s = words[0].c_str();
  char* end = nullptr;
  errno = 0;
  double at = strtod(s, &end);
  // strtod accepts "inf" and "nan", hence the isfinite test; errno catches out-of-range numbers
  // such as 1e999, and the end test refuses leftovers as in "5s".
  if (end == s || *end != '\0' || errno != 0 || !std::isfinite(at) || at < 0) {
    *why = "bad time '" + words[0] + "'";
    return -1;
  }
  step->at = at;
  return 1;
}

int parse_step(const std::vector<std::string>& words, SCENARIO_STEP* step,
               std::string* why) {
  int first = parse_moment(words, step, why);
  if (first < 0) return -EINVAL;
  size_t a = size_t(first);
  if (words.size() <= a) {
    *why = "no action";
    return -EINVAL;
  }
  int action = action_of(words[a]);
  if (action < 0) {
    *why = "unknown action '" + words[a] + "'";
    return -EINVAL;
  }
  step->action = action;
  // Words after the action: "when out signal TERM" has 4 words and its action at index 2, so args
  // is 4 - 2 - 1 = 1.
  size_t args = words.size() - a - 1;
  if (action == ACTION_SUSPEND_NETWORK) {
    if (args != 1 || (words[a + 1] != "on" && words[a + 1] != "off")) {
      *why = "suspend_network needs 'on' or 'off'";
      return -EINVAL;
    }
    step->on = words[a + 1] == "on";
  } else if (action == ACTION_REREAD_APP_INFO) {
    for (size_t i = a + 1; i < words.size(); ++i) {
      if (words[i].find('=') == std::string::npos) {
        *why = "reread_app_info takes name=value, not '" + words[i] + "'";
        return -EINVAL;
      }
      step->settings.push_back(words[i]);
    }
  } else if (action == ACTION_SIGNAL) {
    step->signal = args == 1 ? signal_of(words[a + 1]) : 0;
    if (step->signal == 0) {
      *why = "signal needs one of TERM, INT, HUP, USR1, USR2, KILL";
      return -EINVAL;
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
    size_t a = !words.empty() && words[0] == "when" ? 2 : 1;
    // For "5 stop heartbeats", a is 1 and the size is 3, so the words become "5 stop_heartbeats".
    // The exact size test also keeps both indexes in range.
    if (words.size() == a + 2 && (words[a] == "stop" || words[a] == "start") &&
        words[a + 1] == "heartbeats") {
      words[a] += "_heartbeats";
      words.pop_back();
    }
    if (words.empty()) continue;
    // Blank pieces are not counted, so an error gives the step's place among real steps, not its
    // line.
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
  // Timed steps between two waiting ones are ordered by time; a waiting
  // step keeps its place, so nothing after it can pass it.
  auto run = steps->begin();
  // Covers the caller's whole list, steps from earlier calls included. "5 quit; 2 suspend; when f
  // resume; 1 abort" becomes 2 suspend, 5 quit, when f resume, 1 abort.
  while (run != steps->end()) {
    auto run_end = std::find_if(run, steps->end(), [](const SCENARIO_STEP& s) {
      return !s.when.empty();
    });
    std::stable_sort(run, run_end,
                     [](const SCENARIO_STEP& a, const SCENARIO_STEP& b) {
                       return a.at < b.at;
                     });
    run = run_end == steps->end() ? run_end : run_end + 1;
  }
  return 0;
}
