// debugvm statistics, and the simulator's own clean-up command.
#include <signal.h>

#include "tools/simshared/xml_text.h"
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// '*' and '?' wildcards, as the statistics patterns use them.
bool glob_match(const char* pattern, const char* text) {
  // The whole name has to match: a pattern that ends early fails.
  if (!*pattern) return !*text;
  if (*pattern == '*') {
    // Lets the star stand for nothing, then for one character more each time, the empty rest
    // included, so "a*" also matches "a".
    for (const char* t = text;; ++t) {
      if (glob_match(pattern + 1, t)) return true;
      if (!*t) return false;
    }
  }
  if (!*text) return false;
  return (*pattern == '?' || *pattern == *text) &&
         glob_match(pattern + 1, text + 1);
}

bool pattern_matches(const std::string& pattern, const std::string& name) {
  // An empty pattern selects every counter.
  if (pattern.empty()) return true;
  size_t start = 0;
  while (true) {
    // Tries the alternatives between the bars in turn. For "a|b" the bar is at 1, so "a" is tried
    // first and the search goes on at 2. Without a further bar substr takes the rest.
    size_t bar = pattern.find('|', start);
    std::string one = pattern.substr(start, bar - start);
    if (glob_match(one.c_str(), name.c_str())) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

struct SAMPLE {
  std::string name;
  long long value;
  const char* unit;
  const char* desc;
};

// Built anew from the record at each call. The byte counts are the machine's own, the MSR count is
// fixed, and from 6.1 on the same two byte counts appear a second time under public names.
std::vector<SAMPLE> samples(const SIM_VERSION& v, const VM_RECORD& vm) {
  // The NIC counters' names changed with the device naming of 6.0.
  std::string dev =
      version_at_least(v, 6, 0, 0) ? "/Devices/e1000#0/" : "/Devices/E1k0/";
  std::vector<SAMPLE> list = {
      {"/CPUM/MSR-Totals/Reads", 1024, "times",
       "All RDMSRs making it to CPUM."},
      {dev + "ReceiveBytes", static_cast<long long>(vm.rx_bytes), "bytes",
       "Amount of data received"},
      {dev + "TransmitBytes", static_cast<long long>(vm.tx_bytes), "bytes",
       "Amount of data transmitted"},
  };
  if (version_at_least(v, 6, 1, 0)) {
    list.push_back({"/Public/NetAdapter/0/BytesReceived",
                    static_cast<long long>(vm.rx_bytes), "bytes",
                    "Amount of data received"});
    list.push_back({"/Public/NetAdapter/0/BytesTransmitted",
                    static_cast<long long>(vm.tx_bytes), "bytes",
                    "Amount of data transmitted"});
  }
  return list;
}

}  // namespace

void cmd_debugvm(INVOCATION* inv) {
  // args[1] is the machine and args[2] the sub-command, so the size is tested before args[2] is
  // read, and the options start at index 3.
  if (inv->args.size() < 3 || inv->args[2] != "statistics") {
    print_syntax_error(inv->args.size() < 3
                           ? "Too few parameters"
                           : "Invalid sub-command '" + inv->args[2] + "'",
                       &inv->out);
    return;
  }
  PARSED_ARGS p;
  if (!parse_args(inv, 3, "debugvm", &p)) return;
  if (p.has("--reset") && p.has("--descriptions")) {
    print_syntax_error("The --reset and --descriptions options does not mix",
                       &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, inv->args[1], "VBoxManageDebugVM.cpp");
    if (!vm) return false;
    if (!state_has_session(vm->state)) {
      print_not_running(version_of(inv), vm->name, &inv->out);
      return false;
    }
    std::string pattern = p.get("--pattern");
    if (p.has("--reset")) {
      // The samples hold copies of the values, so the zero must go into the record's own field,
      // picked by the end of the counter's name.
      for (const auto& s : samples(version_of(inv), *vm)) {
        if (!pattern_matches(pattern, s.name)) continue;
        if (ends_with(s.name, "ReceiveBytes")) vm->rx_bytes = 0;
        if (ends_with(s.name, "TransmitBytes")) vm->tx_bytes = 0;
      }
      // True has the registry saved, which keeps the reset. The listing below only reads and
      // returns false.
      return true;
    }
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<Statistics>\n";
    for (const auto& s : samples(version_of(inv), *vm)) {
      if (!pattern_matches(pattern, s.name)) continue;
      // Name and unit go in as they are, since samples() builds them without special characters.
      // Only the description is escaped.
      t += fmt("<Counter c=\"%lld\" unit=\"%s\" name=\"%s\"", s.value, s.unit,
               s.name.c_str());
      if (p.has("--descriptions"))
        t += " desc=\"" + simshared::xml_escape(s.desc) + "\"";
      t += "/>\n";
    }
    t += "</Statistics>\n\n";
    inv->out.out(t);
    return false;
  });
}

void cmd_vboxsim_cleanup(INVOCATION* inv) {
  int killed = 0;
  with_registry([&](REGISTRY* reg) {
    for (auto& vm : reg->vms) {
      std::unique_ptr<GUEST_BACKEND> guest =
          backend_of(vm, inv->config.settings.backend);
      // Comes first because the backend gets the record while its process ids are still in it;
      // they are cleared further down.
      if (guest) guest->abandon(vm);
      // The test for a positive pid matters: kill with 0 would signal the simulator's own process
      // group. Only signals that were delivered are counted.
      if (vm.vm_pid > 0 && kill(vm.vm_pid, SIGKILL) == 0) ++killed;
      // A machine that had neither a process nor a session, such as a saved one, keeps its state.
      if (vm.vm_pid > 0 || state_has_session(vm.state)) {
        vm.state = "aborted";
        vm.state_time = now_seconds();
      }
      // A pid left here could later belong to another process and be signalled by a following
      // command.
      vm.vm_pid = vm.guest_pid = 0;
      vm.backend.clear();
    }
    return true;
  });
  inv->out.out(fmt("vboxsim: killed %d VM processes\n", killed));
}

}  // namespace vboxsim
