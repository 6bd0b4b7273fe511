/*
 * Turns the rules file and the environment into a SIM_CONFIG, then answers questions about it.
 * load_config parses line by line: "set" rules go straight into the settings, the others are kept
 * in file order. Lookups for host and vm rules return the first match, while matching_rules
 * collects every command rule that fits an invocation. take_fail then decides whether a matched
 * rule still applies, using counts kept in a file because each invocation is a separate process.
 */
#include "tools/vboxsim/faults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// Splits a rule into words; double quotes group, backslash escapes, and
// "\n" inside quotes is a line feed.
int split_words(const std::string& line, std::vector<std::string>* words) {
  std::string word;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      // Escapes work only inside quotes; elsewhere a backslash is an ordinary character. The
      // length test keeps a backslash at the very end from reading past the line.
      if (c == '\\' && i + 1 < line.size()) {
        char n = line[++i];
        word += n == 'n' ? '\n' : n;
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      // Marking the word as begun makes "" count as an empty word. Quotes may also open in
      // mid-word: arg="my vm" yields the single word arg=my vm.
      quoted = in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  // The line ended inside quotes; the words found so far stay in `words`, but the caller must not
  // use them.
  if (quoted) return -1;
  if (in_word) words->push_back(word);
  return 0;
}

void apply_setting(const std::string& key, const std::string& value,
                   SIM_SETTINGS* s, const std::string& where) {
  // Points at the numeric field for this key, or is null for the text settings handled below. The
  // field's current value serves as the fallback when the text is not a number.
  double* number = key == "start_delay"      ? &s->start_delay
                   : key == "restore_delay"  ? &s->restore_delay
                   : key == "save_delay"     ? &s->save_delay
                   : key == "snapshot_delay" ? &s->snapshot_delay
                   : key == "poll_interval"  ? &s->poll_interval
                   : key == "net_rate"       ? &s->net_rate
                                             : nullptr;
  if (number) {
    *number = to_double(value, *number);
  } else if (key == "version") {
    if (parse_version(value, &s->version) != 0) {
      fprintf(stderr, "vboxsim: %s: bad version '%s'\n", where.c_str(),
              value.c_str());
    }
  } else if (key == "guest_additions") {
    s->guest_additions = value;
  } else if (key == "host_os") {
    s->host_os = value;
  } else if (key == "backend") {
    s->backend = value;
  } else if (key == "qemu_image") {
    s->qemu_image = value;
  } else if (key == "qemu_accel") {
    s->qemu_accel = value;
  } else {
    fprintf(stderr, "vboxsim: %s: unknown setting '%s'\n", where.c_str(),
            key.c_str());
  }
}

std::string counts_path(const SIM_CONFIG& config) {
  return config.home + "/vboxsim-fault-counts.txt";
}

}  // namespace

// Returns 0 with an empty kind for blank lines and comments, so callers have to test kind before
// using the rule.
int parse_rule(const std::string& line, RULE* rule, std::string* error) {
  *rule = RULE();
  rule->line = line;
  std::string t = trim(line);
  if (t.empty() || t[0] == '#') return 0;
  std::vector<std::string> words;
  if (split_words(t, &words) != 0) {
    *error = "unterminated quote";
    return -1;
  }
  static const char* const kinds[] = {"set",  "fail",   "delay",  "warn",
                                      "hang", "host",   "daemon", "stop",
                                      "vm",   "session"};
  bool known = false;
  // words[0] exists here: the trimmed line is not empty, and even a lone pair of quotes yields one
  // word.
  for (const char* k : kinds) known = known || words[0] == k;
  if (!known) {
    *error = "unknown rule '" + words[0] + "'";
    return -1;
  }
  rule->kind = words[0];
  rule->words.assign(words.begin() + 1, words.end());
  for (const auto& w : rule->words) {
    // Splits at the first "=", so "arg=a=b" gives key "arg" with value "a=b". When a key is
    // repeated, the last one wins.
    size_t eq = w.find('=');
    if (eq == std::string::npos)
      rule->keys[w] = "1";
    else
      rule->keys[w.substr(0, eq)] = w.substr(eq + 1);
  }
  // Written as separate words, as in "set start_delay 2". load_config reads words[0] and words[1]
  // without checking again.
  if (rule->kind == "set" && rule->words.size() != 2) {
    *error = "set wants a name and a value";
    return -1;
  }
  // matching_rules fetches "cmd" with at(), which throws when the key is absent, so each kind it
  // considers must be checked here.
  if ((rule->kind == "fail" || rule->kind == "delay" || rule->kind == "warn" ||
       rule->kind == "hang" || rule->kind == "daemon" ||
       rule->kind == "stop") &&
      !rule->keys.count("cmd")) {
    *error = rule->kind + " wants cmd=";
    return -1;
  }
  return 0;
}

// Applies the file first and the environment second, which is what lets a variable override a
// "set" line. Among "set" lines for the same name, the later one wins.
int load_config(const std::string& home, SIM_CONFIG* config) {
  config->home = home;
  const char* env = getenv("VBOXSIM_RULES");
  // A variable that is set but empty counts as not set.
  std::string path = env && *env ? env : home + "/vboxsim-rules.txt";
  std::string text;
  if (read_file(path, &text)) {
    config->rules_path = path;
    int number = 0;
    for (const auto& line : split_lines(text)) {
      // Counted before parsing, so blank, comment and bad lines are included and the number
      // matches the one in an editor.
      ++number;
      RULE rule;
      std::string error;
      std::string where = fmt("%s:%d", path.c_str(), number);
      if (parse_rule(line, &rule, &error) != 0) {
        fprintf(stderr, "vboxsim: %s: %s\n", where.c_str(), error.c_str());
        continue;
      }
      if (rule.kind.empty()) continue;
      rule.line = fmt("%d:", number) + trim(line);
      if (rule.kind == "set") {
        apply_setting(rule.words[0], rule.words[1], &config->settings, where);
      } else {
        config->rules.push_back(rule);
      }
    }
  }
  // Must list the same names as apply_setting; a setting left out here could not be given through
  // the environment.
  static const char* const names[] = {
      "version",        "start_delay",   "restore_delay", "save_delay",
      "snapshot_delay", "poll_interval", "net_rate",      "guest_additions",
      "host_os",        "backend",       "qemu_image",    "qemu_accel"};
  for (const char* name : names) {
    std::string var = "VBOXSIM_";
    // "start_delay" becomes VBOXSIM_START_DELAY.
    for (const char* p = name; *p; ++p) var += static_cast<char>(toupper(*p));
    const char* value = getenv(var.c_str());
    if (value) apply_setting(name, value, &config->settings, var);
  }
  return 0;
}

std::string host_rule(const SIM_CONFIG& config, const std::string& key) {
  for (const auto& r : config.rules) {
    if (r.kind != "host") continue;
    auto it = r.keys.find(key);
    if (it != r.keys.end()) return it->second;
  }
  return "";
}

const RULE* find_vm_rule(const SIM_CONFIG& config, const std::string& vm,
                         const std::string& key) {
  for (const auto& r : config.rules) {
    if (r.kind != "vm") continue;
    auto name = r.keys.find("name");
    // A rule for another machine is passed over; one without name= goes on to the key test for
    // every machine. As the first match wins, a specific rule has to stand above a general one
    // with the same key.
    if (name != r.keys.end() && name->second != vm) continue;
    if (r.keys.count(key)) return &r;
  }
  return nullptr;
}

std::string vm_rule(const SIM_CONFIG& config, const std::string& vm,
                    const std::string& key) {
  const RULE* r = find_vm_rule(config, vm, key);
  // at() cannot throw, because find_vm_rule returns only rules that have the key.
  return r ? r->keys.at(key) : "";
}

// The pointers refer to elements of config.rules, so they hold only while that vector is alive and
// unchanged.
std::vector<const RULE*> matching_rules(const SIM_CONFIG& config,
                                        const std::vector<std::string>& args) {
  std::vector<const RULE*> found;
  if (args.empty()) return found;
  for (const auto& r : config.rules) {
    if (r.kind != "fail" && r.kind != "delay" && r.kind != "warn" &&
        r.kind != "hang" && r.kind != "daemon" && r.kind != "stop") {
      continue;
    }
    if (r.keys.at("cmd") != args[0]) continue;
    auto arg = r.keys.find("arg");
    if (arg != r.keys.end()) {
      bool seen = false;
      // Starts at 1 because args[0] is the subcommand, already compared with cmd=.
      for (size_t i = 1; i < args.size(); ++i)
        seen = seen || args[i] == arg->second;
      if (!seen) continue;
    }
    auto vm = r.keys.find("vm");
    // The machine is expected right after the subcommand. A call without further arguments cannot
    // match a rule that has vm=.
    if (vm != r.keys.end() && (args.size() < 2 || args[1] != vm->second)) {
      continue;
    }
    found.push_back(&r);
  }
  return found;
}

bool take_fail(const SIM_CONFIG& config, const RULE& rule) {
  auto times = rule.keys.find("times");
  // Rules without a limit return here, without touching the lock or the counts file.
  if (times == rule.keys.end() || times->second == "always") return true;
  int64_t limit = to_int64(times->second, 1);
  std::string lock = config.home + "/vboxsim.lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Held from reading the counts until they are written back; otherwise two calls at once could
  // both take the last remaining use.
  flock(fd, LOCK_EX);
  std::string text;
  // Before the first count there is no file: the text stays empty and `used` stays 0.
  read_file(counts_path(config), &text);
  std::string out;
  int64_t used = 0;
  for (const auto& line : split_lines(text)) {
    std::vector<std::string> f = split_fields(line);
    // Takes this rule's old entry out and copies the others, so the new entry added below replaces
    // it.
    if (f.size() == 2 && f[0] == rule.line)
      used = to_int64(f[1]);
    else if (!line.empty())
      out += line + "\n";
  }
  // With times=2 the count goes from 0 to 1 and from 1 to 2, both applying; the third call finds
  // 2, does not apply and leaves it at 2.
  bool applies = used < limit;
  if (applies) ++used;
  out += join_fields({rule.line, fmt("%lld", static_cast<long long>(used))}) +
         "\n";
  write_file_atomic(counts_path(config), out);
  flock(fd, LOCK_UN);
  close(fd);
  return applies;
}

}  // namespace vboxsim
