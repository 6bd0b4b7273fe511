// modifyvm: every setting lands in the machine's record under the key that
// showvminfo --machinereadable prints.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// "--cable-connected1" -> "cableconnected1"; the 7.x spellings and the
// old aliases share one key.
std::string setting_key(const std::string& option) {
  // Drops the two leading dashes and then every other one, so "--nat-pf1" and "--natpf1" both give
  // "natpf1". The name must have at least two characters, or substr throws.
  std::string key;
  for (char c : option.substr(2)) {
    if (c != '-') key += c;
  }
  // The remaining names differ by more than dashes: "--audio-driver" becomes "audiodriver" here
  // and then "audio", the key that "--audio" gives directly.
  if (key == "clipboardmode") return "clipboard";
  if (key == "usbohci") return "usb";
  if (key == "x86hwvirtex") return "hwvirtex";
  if (key == "audiodriver") return "audio";
  if (key == "ostype") return "ostype";
  return key;
}

// Fixed names must match in full. The three settings below that are numbered per network card
// match by their beginning, so "cableconnected1" and "cableconnected2" both count.
bool is_on_off_key(const std::string& key) {
  static const char* const keys[] = {
      "acpi",       "ioapic",       "hpet",        "pae",     "longmode",
      "hwvirtex",   "nestedpaging", "largepages",  "vtxvpid", "vtxux",
      "vrde",       "usb",          "usbehci",     "usbxhci", "rtcuseutc",
      "pagefusion", "vrdemulticon", "audioenabled"};
  for (const char* k : keys) {
    if (key == k) return true;
  }
  return starts_with(key, "cableconnected") ||
         starts_with(key, "natdnsproxy") ||
         starts_with(key, "natdnshostresolver");
}

// Keys whose value must be an integer; "nicspeed" matches by its beginning because a card number
// follows it.
bool is_number_key(const std::string& key) {
  return key == "memory" || key == "vram" || key == "cpus" ||
         key == "cpuexecutioncap" || starts_with(key, "nicspeed");
}

void nat_rule_refused(INVOCATION* inv, const std::string& message) {
  COM_ERROR e;
  e.messages.push_back(message);
  // The code for an invalid argument depends on the host system being simulated, so it is looked
  // up and not fixed.
  e.code = invalid_arg_code(inv->config.settings.host_os);
  e.component = "NATEngine";
  e.interface = "INATEngine";
  e.context =
      "AddRedirect(Bstr(strName).raw(), proto, "
      "Bstr(strHostIp).raw(), RTStrToUInt16(strHostPort), "
      "Bstr(strGuestIp).raw(), RTStrToUInt16(strGuestPort))";
  e.file = "VBoxManageModifyVM.cpp";
  print_com_error(version_of(inv), e, &inv->out);
}

// A value the machine itself refuses (the front end passed it on).
void machine_refused(INVOCATION* inv, const std::string& message,
                     const std::string& setter) {
  COM_ERROR e;
  e.messages.push_back(message);
  e.code = invalid_arg_code(inv->config.settings.host_os);
  e.component = "SessionMachine";  // modifyvm's session, as it answers
  e.interface = "IMachine";
  e.context = "COMSETTER(" + setter + ")(ValueUnion.u32)";
  e.file = "VBoxManageModifyVM.cpp";
  print_com_error(version_of(inv), e, &inv->out);
}

// The machine's ranges (a 64-bit host): false after the refusal.
bool in_machine_range(INVOCATION* inv, const std::string& key,
                      const std::string& value) {
  // Needs a value that is_integer has accepted; apply_option checks that first, so no fallback is
  // passed here.
  const long long n = static_cast<long long>(to_int64(value));
  // Both ends of each range are allowed: 4 and 2097152 pass, 3 and 2097153 are refused.
  if (key == "memory" && (n < 4 || n > 2097152)) {
    machine_refused(
        inv,
        fmt("Invalid RAM size: %lld MB (must be in range [4, 2097152] MB)", n),
        "MemorySize");
    return false;
  }
  if (key == "cpus" && (n < 1 || n > 64)) {
    machine_refused(
        inv,
        fmt("Invalid virtual CPU count: %lld (must be in range [1, 64])", n),
        "CPUCount");
    return false;
  }
  if (key == "cpuexecutioncap" && (n < 1 || n > 100)) {
    machine_refused(
        inv,
        fmt("Invalid CPU execution cap value: %lld (must be in range [1, 100])",
            n),
        "CPUExecutionCap");
    return false;
  }
  // Number keys without a range above, such as "vram" and "nicspeed1", pass with any integer.
  return true;
}

// A NAT rule "name,proto,hostip,hostport,guestip,guestport" or
// "delete name"; an empty name becomes "proto_hostport_guestport".
bool apply_nat_rule(INVOCATION* inv, VM_RECORD* vm, const std::string& value) {
  if (starts_with(value, "delete ")) {
    // "delete " has 7 characters, so "delete ssh" leaves "ssh".
    std::string name = value.substr(7);
    for (size_t i = 0; i < vm->forwards.size(); ++i) {
      // A stored rule begins with its name, which ends at the first comma.
      if (vm->forwards[i].substr(0, vm->forwards[i].find(',')) == name) {
        vm->forwards.erase(vm->forwards.begin() + i);
        // One match is enough, since adding a rule refuses a name already taken; leaving at once
        // also avoids going on with an index that the erase has shifted.
        return true;
      }
    }
    // Deleting a name that no rule has succeeds and changes nothing.
    return true;
  }
  std::vector<std::string> parts = split_commas(value);
  // Empty fields count too, so a rule without addresses still needs all five commas.
  if (parts.size() != 6) {
    print_syntax_error("Invalid NAT rule format: '" + value + "'", &inv->out);
    return false;
  }
  // For tcp, host port 8080 and guest port 80 the name becomes "tcp_8080_80". This comes before
  // the loop, so a generated name is checked for duplicates like a given one.
  if (parts[0].empty()) parts[0] = parts[1] + "_" + parts[3] + "_" + parts[5];
  // The NAT engine compares the host address as text and the port as a
  // number, whatever the rules' names.
  const std::string proto = to_lower(parts[1]);
  // The fallback here is -1 and for the stored rules -2, so two ports that cannot be read do not
  // count as equal.
  const int64_t host_port = to_int64(parts[3], -1);
  for (const auto& f : vm->forwards) {
    std::vector<std::string> other = split_commas(f);
    if (other.size() != 6) continue;
    if (other[0] == parts[0]) {
      nat_rule_refused(inv, "A NAT rule of this name already exists");
      return false;
    }
    if (to_lower(other[1]) == proto && other[2] == parts[2] &&
        to_int64(other[3], -2) == host_port) {
      nat_rule_refused(
          inv, "A NAT rule for this host port and this host IP already exists");
      return false;
    }
  }
  // Joined again from the parts so that a generated name is stored with the rule; the protocol
  // keeps the spelling it was given in.
  std::string rule = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) rule += "," + parts[i];
  vm->forwards.push_back(rule);
  return true;
}

// Applies one option to the record in memory. The machine's state is checked first, then the form
// of the value, then its range, and only then is anything stored. False means the refusal has been
// printed and cmd_modifyvm must drop the changes.
bool apply_option(INVOCATION* inv, VM_RECORD* vm, const PARSED_OPTION& o) {
  std::string key = setting_key(o.name);
  // A saved machine still takes its description and the settings of its
  // cards that a running one takes too.
  bool saved_may_change =
      key == "description" || starts_with(key, "nicbandwidthgroup") ||
      starts_with(key, "cableconnected") || starts_with(key, "bridgeadapter");
  // The keys listed above skip this check altogether; for the others it comes before any look at
  // the value, so a bad value on a machine that cannot be changed reports the state.
  if (!saved_may_change &&
      refuse_unless_mutable(inv, *vm, false,
                            "COMSETTER(" + key + ")(ValueUnion.psz)",
                            "VBoxManageModifyVM.cpp")) {
    return false;
  }
  if (is_on_off_key(key) && o.value != "on" && o.value != "off") {
    print_syntax_error("Invalid " + o.name + " argument '" + o.value + "'",
                       &inv->out);
    return false;
  }
  // Must come before the range check, which converts the text without asking whether it is a
  // number.
  if (is_number_key(key) && !is_integer(o.value)) {
    print_syntax_error(
        "Invalid argument format for option " + o.name + ": '" + o.value + "'",
        &inv->out);
    return false;
  }
  if (is_number_key(key) && !in_machine_range(inv, key, o.value)) {
    return false;
  }
  // "--audio-driver" shares this key, so the name as typed decides whether to warn. The option is
  // still applied.
  if (key == "audio" && o.name == "--audio" &&
      version_at_least(version_of(inv), 7, 0, 6)) {
    inv->out.out(
        "Warning: --audio is deprecated and will be removed soon. "
        "Use --audio-driver instead!\n");
  }
  // Name, description and ostype have their own fields in the record; what has no branch of its
  // own goes into the settings map.
  if (key == "name") {
    vm->name = o.value;
  } else if (key == "description") {
    vm->description = o.value;
  } else if (key == "ostype") {
    vm->ostype = o.value;
  } else if (key == "natpf1") {
    return apply_nat_rule(inv, vm, o.value);
  } else if (key == "vrdeproperty") {
    // "TCP/Ports=3390" splits into "TCP/Ports" and "3390". Without an equals sign the whole text
    // is the property and its value is empty.
    size_t eq = o.value.find('=');
    std::string prop = o.value.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : o.value.substr(eq + 1);
    vm->settings["vrdeproperty[" + prop + "]"] = value;
    // These two are also kept under plain keys, which must change together with the property.
    if (prop == "TCP/Address") vm->settings["vrdeaddress"] = value;
    if (prop == "TCP/Ports") vm->settings["vrdeport"] = value;
  } else if (starts_with(key, "nicbandwidthgroup")) {
    // The group must already exist in this machine; "none" is exempt because it removes the
    // assignment.
    if (o.value != "none" && !find_bandwidth_group(vm, o.value)) {
      COM_ERROR e;
      e.messages.push_back("Could not find a bandwidth group named '" +
                           o.value + "'");
      e.code = kObjectNotFound;
      e.component = "BandwidthControl";
      e.interface = "IBandwidthControl";
      e.context =
          "GetBandwidthGroup(Bstr(ValueUnion.psz).raw(), "
          "bwGroup.asOutParam())";
      e.file = "VBoxManageModifyVM.cpp";
      print_com_error(version_of(inv), e, &inv->out);
      return false;
    }
    if (o.value == "none")
      vm->settings.erase(key);
    else
      vm->settings[key] = o.value;
  } else if (key == "hwvirtex" && o.value == "off" &&
             version_at_least(version_of(inv), 6, 1, 0)) {
    // 6.1 dropped software virtualisation: accepted, and nothing changes.
  } else if (key == "audioenabled") {
    // "off" is stored as the driver "none"; "on" passes the on/off check but changes nothing, so
    // the driver stays as it was.
    if (o.value == "off") vm->settings["audio"] = "none";
  } else {
    // Stored as the text that was given, numbers included.
    vm->settings[key] = o.value;
  }
  return true;
}

}  // namespace

void cmd_modifyvm(INVOCATION* inv) {
  // args[1] is the machine and is read directly below, so it must be there before the options are
  // parsed from index 2.
  if (inv->args.size() < 2) {
    print_syntax_error("Not enough parameters", &inv->out);
    return;
  }
  PARSED_ARGS p;
  if (!parse_args(inv, 2, "modifyvm", &p)) return;
  if (!p.positional.empty()) {
    print_syntax_error("Invalid parameter '" + p.positional[0] + "'",
                       &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm =
        require_vm(inv, reg, inv->args[1], "VBoxManageModifyVM.cpp");
    if (!vm || refuse_if_locked(inv, *vm, "VBoxManageModifyVM.cpp"))
      return false;
    // A failing option discards the whole session, as the real tool
    // saves the settings only when every option succeeded.
    for (const auto& o : p.options) {
      // Options are applied in the order given, so the later of two for one key wins and a NAT
      // rule is checked against those added earlier in the same command.
      if (!apply_option(inv, vm, o)) return false;
    }
    return true;
  });
}

}  // namespace vboxsim
