/*
 * Checks a subcommand's words against a table of the options it knows and sorts them into
 * positional words and name/value pairs. parse_options picks the table by command name, then takes
 * the first row that matches the word and is accepted for the simulated version and host. Callers
 * read the result back through has and get, which compare names as the user typed them. The tables
 * are constant, so the only thing parsing changes is the caller's PARSED_ARGS and, on an error,
 * its OUTPUT.
 */
#include "tools/vboxsim/options.h"

#include <map>

#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// Each of these macros fills both the `from` and `until` members of a row, so a row names just one
// of them. All zeros means no limit on that side.
#define ALWAYS \
  {0, 0, 0}, { 0, 0, 0 }
#define FROM(a, b, c) \
  {a, b, c}, { 0, 0, 0 }
// The version given here is the first one that rejects the option, so UNTIL(4, 3, 0) still accepts
// 4.2.x.
#define UNTIL(a, b, c) \
  {0, 0, 0}, { a, b, c }

// A name may have several rows when its accepted versions have a gap. "--clipboard" is taken
// before 6.1.0 and again from 6.1.4, so 6.1.0 to 6.1.3 know only "--clipboard-mode". Old and new
// spellings are separate options, not aliases: a caller that supports both has to ask for both.
const std::vector<OPTION_DEF> kModifyVm = {
    {"--name", true, ALWAYS},
    {"--groups", true, ALWAYS},
    {"--description", true, FROM(4, 3, 2)},
    {"--ostype", true, ALWAYS},
    {"--os-type", true, FROM(7, 0, 0)},
    {"--memory", true, ALWAYS},
    {"--pagefusion", true, ALWAYS},
    {"--vram", true, ALWAYS},
    {"--acpi", true, ALWAYS},
    {"--ioapic", true, ALWAYS},
    {"--hpet", true, ALWAYS},
    {"--pae", true, ALWAYS},
    {"--longmode", true, ALWAYS},
    {"--hwvirtex", true, ALWAYS},
    {"--x86-hwvirtex", true, FROM(7, 1, 0)},
    {"--nestedpaging", true, ALWAYS},
    {"--largepages", true, ALWAYS},
    {"--vtxvpid", true, ALWAYS},
    {"--vtxux", true, ALWAYS},
    {"--paravirtprovider", true, FROM(5, 0, 0)},
    {"--cpus", true, ALWAYS},
    {"--cpuexecutioncap", true, ALWAYS},
    {"--cpu-execution-cap", true, FROM(7, 0, 0)},
    {"--rtcuseutc", true, ALWAYS},
    {"--graphicscontroller", true, FROM(6, 0, 0)},
    {"--firmware", true, ALWAYS},
    {"--chipset", true, ALWAYS},
    {"--boot#", true, ALWAYS},
    {"--nic#", true, ALWAYS},
    {"--nictype#", true, ALWAYS},
    {"--cableconnected#", true, ALWAYS},
    {"--cable-connected#", true, FROM(7, 0, 0)},
    {"--bridgeadapter#", true, ALWAYS},
    {"--bridge-adapter#", true, FROM(7, 0, 0)},
    {"--nicspeed#", true, ALWAYS},
    {"--nic-speed#", true, FROM(7, 0, 0)},
    {"--nicbandwidthgroup#", true, ALWAYS},
    {"--nic-bandwidth-group#", true, FROM(7, 0, 0)},
    {"--natpf#", true, ALWAYS},
    {"--nat-pf#", true, FROM(7, 0, 0)},
    {"--natdnsproxy#", true, ALWAYS},
    {"--nat-dns-proxy#", true, FROM(7, 0, 0)},
    {"--natdnshostresolver#", true, ALWAYS},
    {"--macaddress#", true, ALWAYS},
    {"--uart#", true, ALWAYS},
    {"--lpt#", true, ALWAYS},
    {"--audio", true, ALWAYS},
    {"--audio-driver", true, FROM(7, 0, 0)},
    {"--audio-enabled", true, FROM(7, 0, 6)},
    {"--clipboard", true, UNTIL(6, 1, 0)},
    {"--clipboard", true, FROM(6, 1, 4)},
    {"--clipboard-mode", true, FROM(6, 1, 0)},
    {"--draganddrop", true, ALWAYS},
    {"--drag-and-drop", true, FROM(7, 0, 0)},
    {"--vrde", true, ALWAYS},
    {"--vrdeport", true, ALWAYS},
    {"--vrdeaddress", true, ALWAYS},
    {"--vrdeauthtype", true, ALWAYS},
    {"--vrdeauthlibrary", true, ALWAYS},
    {"--vrdeextpack", true, ALWAYS},
    {"--vrdeproperty", true, ALWAYS},
    {"--vrdemulticon", true, ALWAYS},
    {"--vrde-port", true, FROM(7, 0, 0)},
    {"--vrde-address", true, FROM(7, 0, 0)},
    {"--vrde-auth-type", true, FROM(7, 0, 0)},
    {"--vrde-auth-library", true, FROM(7, 0, 0)},
    {"--vrde-extpack", true, FROM(7, 0, 0)},
    {"--vrde-property", true, FROM(7, 0, 0)},
    {"--usb", true, ALWAYS},
    {"--usbehci", true, ALWAYS},
    {"--usbxhci", true, FROM(5, 0, 0)},
    {"--usbohci", true, FROM(6, 0, 0)},
    {"--usb-ohci", true, FROM(7, 0, 0)},
    {"--sataportcount", true, ALWAYS},
    {"--mouse", true, ALWAYS},
    {"--keyboard", true, ALWAYS},
    {"--snapshotfolder", true, ALWAYS},
    {"--defaultfrontend", true, ALWAYS},
};

// "--sataportcount" ends at the same version at which "--portcount" begins, so exactly one of the
// two is accepted by any version.
const std::vector<OPTION_DEF> kStorageCtl = {
    {"--name", true, ALWAYS},
    {"--add", true, ALWAYS},
    {"--controller", true, ALWAYS},
    {"--portcount", true, FROM(4, 3, 0)},
    {"--sataportcount", true, UNTIL(4, 3, 0)},
    {"--remove", false, ALWAYS},
    {"--rename", true, FROM(5, 0, 0)},
    {"--hostiocache", true, ALWAYS},
    {"--bootable", true, ALWAYS},
};

const std::vector<OPTION_DEF> kStorageAttach = {
    {"--storagectl", true, ALWAYS},     {"--port", true, ALWAYS},
    {"--device", true, ALWAYS},         {"--type", true, ALWAYS},
    {"--medium", true, ALWAYS},         {"--mtype", true, ALWAYS},
    {"--comment", true, ALWAYS},        {"--setuuid", true, ALWAYS},
    {"--setparentuuid", true, ALWAYS},  {"--passthrough", true, ALWAYS},
    {"--tempeject", true, ALWAYS},      {"--nonrotational", true, ALWAYS},
    {"--discard", true, ALWAYS},        {"--hotpluggable", true, FROM(5, 0, 0)},
    {"--bandwidthgroup", true, ALWAYS}, {"--forceunmount", false, ALWAYS},
};

// A row with false is a flag and takes no following word: in "--readonly x", the x becomes a
// positional word.
const std::vector<OPTION_DEF> kSharedFolder = {
    {"--name", true, ALWAYS},       {"--hostpath", true, ALWAYS},
    {"--transient", false, ALWAYS}, {"--readonly", false, ALWAYS},
    {"--automount", false, ALWAYS}, {"--auto-mount-point", true, FROM(6, 0, 0)},
};

const std::vector<OPTION_DEF> kBandwidthCtl = {
    {"--type", true, ALWAYS},
    {"--limit", true, ALWAYS},
    {"--machinereadable", false, ALWAYS},
};

const std::vector<OPTION_DEF> kCreateVm = {
    {"--name", true, ALWAYS},
    {"--basefolder", true, ALWAYS},
    {"--ostype", true, ALWAYS},
    {"--register", false, ALWAYS},
    {"--uuid", true, ALWAYS},
    {"--groups", true, ALWAYS},
    {"--default", false, FROM(6, 0, 0)},
    {"--platform-architecture", true, FROM(7, 1, 0)},
};

const std::vector<OPTION_DEF> kRegisterVm = {
    {"--password", true, FROM(6, 1, 0)}};
const std::vector<OPTION_DEF> kUnregisterVm = {
    {"--delete", false, ALWAYS}, {"--delete-all", false, FROM(7, 0, 0)}};
const std::vector<OPTION_DEF> kCloseMedium = {{"--delete", false, ALWAYS}};
const std::vector<OPTION_DEF> kShowVmInfo = {
    {"--details", false, ALWAYS},
    {"--machinereadable", false, ALWAYS},
    {"--log", true, ALWAYS},
};
// An empty table still allows positional words, but every option is refused as unknown.
const std::vector<OPTION_DEF> kShowHdInfo = {};
// "-E" takes its value from the next word only, because "=value" is split off just for names that
// begin with two dashes.
const std::vector<OPTION_DEF> kStartVm = {{"--type", true, ALWAYS},
                                          {"--putenv", true, FROM(6, 0, 0)},
                                          {"-E", true, FROM(6, 0, 0)}};
const std::vector<OPTION_DEF> kSnapshotTake = {
    {"--description", true, ALWAYS},
    {"--live", false, FROM(4, 3, 2)},
    {"--uniquename", true, FROM(5, 0, 0)},
};
const std::vector<OPTION_DEF> kSnapshotList = {
    {"--details", false, ALWAYS}, {"--machinereadable", false, ALWAYS}};
const std::vector<OPTION_DEF> kDebugVm = {
    {"--reset", false, ALWAYS},
    {"--descriptions", false, ALWAYS},
    {"--pattern", true, ALWAYS},
};
// Long and short forms are stored under the name typed, so has("--long") does not see "-l".
const std::vector<OPTION_DEF> kList = {{"--long", false, ALWAYS},
                                       {"-l", false, ALWAYS},
                                       {"--sorted", false, ALWAYS},
                                       {"-s", false, ALWAYS}};
// Returned by reference for commands without a table, so it has to outlive the call.
const std::vector<OPTION_DEF> kNone = {};

// A '#' row matches its prefix plus exactly one digit from 1 to 8. "--nic#" takes "--nic1" but not
// "--nic", "--nic9" or "--nic10". It also leaves "--nictype1" alone, because the rest, "type1", is
// longer than one character; row order therefore does not matter between such names. The name in a
// row must not be empty, as back() needs a character.
bool def_matches(const OPTION_DEF& def, const std::string& name) {
  std::string s = def.name;
  if (s.back() != '#') return s == name;
  std::string prefix = s.substr(0, s.size() - 1);
  if (!starts_with(name, prefix)) return false;
  std::string n = name.substr(prefix.size());
  return n.size() == 1 && n[0] >= '1' && n[0] <= '8';
}

}  // namespace

// Ask with the number filled in, as in "--nic1"; the "--nic#" of the table is never stored.
bool PARSED_ARGS::has(const std::string& name) const {
  for (const auto& o : options) {
    if (o.name == name) return true;
  }
  return false;
}

// The last occurrence wins, so "--memory 512 --memory 1024" gives "1024". The fallback is used
// only when the option is absent: "--name=" gives an empty string instead.
std::string PARSED_ARGS::get(const std::string& name,
                             const std::string& fallback) const {
  std::string value = fallback;
  for (const auto& o : options) {
    if (o.name == name) value = o.value;
  }
  return value;
}

const std::vector<OPTION_DEF>& command_options(const std::string& command) {
  // Built once, on the first call. Keys with a subcommand hold both words with one space between
  // them, and the caller has to pass them that way.
  static const std::map<std::string, const std::vector<OPTION_DEF>*> tables = {
      {"modifyvm", &kModifyVm},
      {"storagectl", &kStorageCtl},
      {"storageattach", &kStorageAttach},
      {"sharedfolder", &kSharedFolder},
      {"bandwidthctl", &kBandwidthCtl},
      {"createvm", &kCreateVm},
      {"registervm", &kRegisterVm},
      {"unregistervm", &kUnregisterVm},
      {"closemedium", &kCloseMedium},
      {"showvminfo", &kShowVmInfo},
      {"showhdinfo", &kShowHdInfo},
      {"startvm", &kStartVm},
      {"snapshot take", &kSnapshotTake},
      {"snapshot list", &kSnapshotList},
      {"debugvm", &kDebugVm},
      {"list", &kList}};
  auto it = tables.find(command);
  return it == tables.end() ? kNone : *it->second;
}

// The host rule applies before the version range, so an lpt row marked ALWAYS is still refused on
// other hosts. The host name is compared exactly, including case.
bool option_accepted(const SIM_VERSION& v, const std::string& host_os,
                     const OPTION_DEF& def) {
  if (starts_with(def.name, "--lpt") && host_os != "Linux" &&
      host_os != "Windows") {
    return false;
  }
  if (version_cmp(v, def.from[0], def.from[1], def.from[2]) < 0) {
    return false;
  }
  // Zeros have to be tested separately: compared as a real version, 0.0.0 would lie below every
  // release and reject them all.
  bool open_end = def.until[0] == 0 && def.until[1] == 0 && def.until[2] == 0;
  return open_end ||
         version_cmp(v, def.until[0], def.until[1], def.until[2]) < 0;
}

int parse_options(const SIM_VERSION& v, const std::string& host_os,
                  const std::vector<std::string>& args, size_t first,
                  const std::string& command, PARSED_ARGS* parsed,
                  OUTPUT* out) {
  const auto& table = command_options(command);
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-", an empty word and a negative number such as "-1" are positional. The length test
    // comes first so that word[0] is not read from an empty word.
    if (word.size() < 2 || word[0] != '-' || is_integer(word)) {
      parsed->positional.push_back(word);
      continue;
    }
    std::string name = word, value;
    bool inline_value = false;
    size_t eq = word.find('=');
    // Splits at the first '=', so later ones stay in the value: "--description=a=b" gives the
    // value "a=b".
    if (starts_with(word, "--") && eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      inline_value = true;
    }
    const OPTION_DEF* def = nullptr;
    for (const auto& s : table) {
      // Both tests belong to the search. With 6.1.4, the first "--clipboard" row matches by name
      // but is out of range, and the loop must go on to the second.
      if (def_matches(s, name) && option_accepted(v, host_os, s)) {
        def = &s;
        break;
      }
    }
    // An option from another version gets the same message as a misspelt one. Whatever was parsed
    // before it stays in `parsed`.
    if (!def) {
      print_syntax_error("Unknown option: " + name, out);
      return -1;
    }
    if (def->has_value && !inline_value) {
      if (i + 1 >= args.size()) {
        print_syntax_error("Missing the argument for option: " + name, out);
        return -1;
      }
      // The next word is taken whatever it looks like, so "--name --memory" names the machine
      // "--memory". Advancing i keeps the loop from reading it again as an option.
      value = args[++i];
    }
    parsed->options.push_back({name, value});
  }
  return 0;
}

}  // namespace vboxsim
