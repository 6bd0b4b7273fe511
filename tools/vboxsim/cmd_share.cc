// sharedfolder and bandwidthctl.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_info.h"

namespace vboxsim {

namespace {

// Adds and removes a VM's shared folders, and adds, sets, removes and lists its bandwidth groups.
// Each command checks the shape of its arguments, parses the options, and then enters
// with_registry, where the VM is looked up and handed to a helper. A helper that refuses prints
// its own error and returns false before it has touched the record; one that has made its change
// returns true. The callback passes that result on to with_registry. A listing also ends in false,
// since it changes nothing.
void folder_error(INVOCATION* inv, const std::string& text,
                  const RESULT_CODE& code, const std::string& component,
                  const std::string& interface) {
  COM_ERROR e;
  e.messages.push_back(text);
  e.code = code;
  e.component = component;
  e.interface = interface;
  e.context =
      "CreateSharedFolder(Bstr(name).raw(), Bstr(hostpath).raw(), "
      "fWritable, fAutoMount)";
  e.file = "VBoxManageMisc.cpp";
  print_com_error(version_of(inv), e, &inv->out);
}

// Both kinds of folder end up in the same list and differ by the transient flag, but their
// preconditions differ. A transient folder needs a VM that has a session, while a permanent one
// must pass the lock and mutability checks.
bool add_folder(INVOCATION* inv, VM_RECORD* vm, const PARSED_ARGS& p) {
  bool transient = p.has("--transient");
  if (transient && !state_has_session(vm->state)) {
    print_not_running(version_of(inv), vm->name, &inv->out);
    return false;
  }
  // The || chain stops at the first refusal, so a locked VM is not asked about mutability as well.
  if (!transient && (refuse_if_locked(inv, *vm, "VBoxManageMisc.cpp") ||
                     refuse_unless_mutable(
                         inv, *vm, true,
                         "CreateSharedFolder(Bstr(pszName).raw(), "
                         "Bstr(szAbsHostPath).raw(), fWritable, fAutoMount, "
                         "Bstr(pszAutoMountPoint).raw())",
                         "VBoxManageMisc.cpp"))) {
    return false;
  }
  std::string path = p.get("--hostpath");
  // Just the leading slash is tested: "/srv/data" passes, while "srv/data" and an empty path are
  // refused. Whether the directory exists is not looked at here.
  if (path.empty() || path[0] != '/') {
    folder_error(inv, "Shared folder path '" + path + "' is not absolute",
                 kInvalidArg, "SharedFolder", "ISharedFolder");
    return false;
  }
  // Names must stay unique across transient and permanent folders together, because remove_folder
  // picks its entry by name alone.
  if (find_shared_folder(vm, p.get("--name"))) {
    folder_error(inv,
                 "Shared folder named '" + p.get("--name") + "' already exists",
                 kObjectInUse, "SessionMachine", "IMachine");
    return false;
  }
  SHARED_FOLDER f;
  f.name = p.get("--name");
  f.host_path = path;
  f.transient = transient;
  f.readonly = p.has("--readonly");
  f.automount = p.has("--automount");
  vm->shared_folders.push_back(f);
  return true;
}

// Erases the first folder with the given name, and reports an error when the loop finds none. With
// --transient the lock check is skipped.
bool remove_folder(INVOCATION* inv, VM_RECORD* vm, const PARSED_ARGS& p) {
  if (!p.has("--transient") &&
      refuse_if_locked(inv, *vm, "VBoxManageMisc.cpp")) {
    return false;
  }
  for (size_t i = 0; i < vm->shared_folders.size(); ++i) {
    if (vm->shared_folders[i].name == p.get("--name")) {
      // Erasing shifts the later entries down, so the loop must not go on with the same index; it
      // returns at once.
      vm->shared_folders.erase(vm->shared_folders.begin() + i);
      return true;
    }
  }
  COM_ERROR e;
  e.messages.push_back("Could not find a shared folder named '" +
                       p.get("--name") + "'.");
  e.code = kObjectNotFound;
  e.component = "SessionMachine";
  e.interface = "IMachine";
  e.context = "RemoveSharedFolder(Bstr(name).raw())";
  e.file = "VBoxManageMisc.cpp";
  print_com_error(version_of(inv), e, &inv->out);
  return false;
}

// "1024G", "512K", "10m", "100" (megabytes); -1 when malformed.
int64_t parse_limit(const std::string& text) {
  if (text.empty()) return -1;
  std::string digits = text;
  // A bare number counts in units of 1024 * 1024 bytes, so "100" gives 104857600.
  int64_t mult = 1024 * 1024;
  char last = text.back();
  if (!(last >= '0' && last <= '9')) {
    digits = text.substr(0, text.size() - 1);
    switch (last) {
      // Lower-case suffixes are decimal bits, divided by 8 to get bytes: "10m" is 10 * 125000 =
      // 1250000 bytes per second.
      case 'k':
        mult = 1000 / 8;
        break;
      case 'm':
        mult = 1000 * 1000 / 8;
        break;
      case 'g':
        mult = 1000LL * 1000 * 1000 / 8;
        break;
      // Upper-case suffixes are binary bytes, so case matters here: "512K" is 512 * 1024 = 524288,
      // while "512k" is 512 * 125 = 64000.
      case 'K':
        mult = 1024;
        break;
      case 'M':
        mult = 1024 * 1024;
        break;
      case 'G':
        mult = 1024LL * 1024 * 1024;
        break;
      default:
        // An unknown suffix has its own code, so that change_group can list the valid suffixes
        // instead of calling the number invalid.
        return -2;
    }
  }
  // Negative numbers are refused, which keeps -1 and -2 free to serve as error results.
  if (!is_integer(digits) || to_int64(digits) < 0) return -1;
  return to_int64(digits) * mult;
}

void group_missing(INVOCATION* inv, const std::string& name) {
  COM_ERROR e;
  e.messages.push_back("Could not find a bandwidth group named '" + name + "'");
  e.code = kObjectNotFound;
  e.component = "BandwidthControl";
  e.interface = "IBandwidthControl";
  e.context = "GetBandwidthGroup(name.raw(), bwGroup.asOutParam())";
  e.file = "VBoxManageBandwidthControl.cpp";
  print_com_error(version_of(inv), e, &inv->out);
}

// Carries out add, set and remove for one named group. The caller has already limited action to
// these three, so whatever is neither add nor set is treated as remove at the end.
bool change_group(INVOCATION* inv, VM_RECORD* vm, const std::string& action,
                  const std::string& name, const PARSED_ARGS& p) {
  bool running = state_has_session(vm->state);
  BANDWIDTH_GROUP* g = find_bandwidth_group(vm, name);
  // Without --limit a new group has the largest limit: no cap at all.
  int64_t limit =
      p.has("--limit") ? parse_limit(p.get("--limit")) : kNoBandwidthLimit;
  // The limit is checked before the action is considered, so a malformed --limit is refused
  // whichever action came with it.
  if (limit == -2) {
    print_syntax_error(
        "Invalid unit suffix. Valid suffixes are: k, m, g, K, M, G", &inv->out);
    return false;
  }
  if (limit < 0) {
    print_syntax_error("Limit '" + p.get("--limit") + "' is invalid",
                       &inv->out);
    return false;
  }
  if (action == "add") {
    if (running) {
      print_error_line(
          "Bandwidth groups cannot be created while the VM is running",
          &inv->out);
      return false;
    }
    // The type is stored in lower case, which list_groups relies on when it compares it with
    // "network". "Disk" is therefore accepted and kept as "disk".
    std::string type = to_lower(p.get("--type"));
    if (type != "disk" && type != "network") {
      print_syntax_error("Invalid bandwidth group type", &inv->out);
      return false;
    }
    if (g) {
      print_error_line("Bandwidth group named '" + name + "' already exists",
                       &inv->out);
      return false;
    }
    vm->bandwidth_groups.push_back({name, type, limit});
    return true;
  }
  // From here on the group must exist, since both set and remove work through g.
  if (!g) {
    group_missing(inv, name);
    return false;
  }
  // Unlike add and remove, set does not look at running, so a limit can be changed while the VM
  // has a session.
  if (action == "set") {
    g->limit_bytes = limit;
    return true;
  }
  if (running) {
    print_error_line(
        "Bandwidth groups cannot be deleted while the VM is running",
        &inv->out);
    return false;
  }
  // A group that a network adapter still names must stay, or that setting would refer to a group
  // that is gone. The prefix match covers the setting whatever follows it in the key.
  for (const auto& s : vm->settings) {
    if (starts_with(s.first, "nicbandwidthgroup") && s.second == name) {
      COM_ERROR e;
      e.messages.push_back("The bandwidth group '" + name +
                           "' is still in use");
      e.code = kObjectInUse;
      e.component = "BandwidthControl";
      e.interface = "IBandwidthControl";
      e.context = "DeleteBandwidthGroup(name.raw())";
      e.file = "VBoxManageBandwidthControl.cpp";
      print_com_error(version_of(inv), e, &inv->out);
      return false;
    }
  }
  // g points into this same vector, so its distance from the first element is its index. This
  // holds because nothing has been inserted or erased since the lookup.
  vm->bandwidth_groups.erase(vm->bandwidth_groups.begin() +
                             (g - &vm->bandwidth_groups[0]));
  return true;
}

// Collects the whole listing in one string before printing. The machine-readable form passes the
// zero-based index to each line and prints no text for an empty list.
void list_groups(INVOCATION* inv, const VM_RECORD& vm, bool machine) {
  std::string t;
  for (size_t i = 0; i < vm.bandwidth_groups.size(); ++i) {
    const BANDWIDTH_GROUP& g = vm.bandwidth_groups[i];
    if (machine) {
      t += bandwidth_group_line(version_of(inv), i, g);
    } else {
      t += fmt("Name: '%s', Type: %s, Limit: %lld bytes/sec\n", g.name.c_str(),
               g.type == "network" ? "Network" : "Disk",
               static_cast<long long>(g.limit_bytes));
    }
  }
  if (!machine) t += vm.bandwidth_groups.empty() ? "<none>\n\n" : "\n";
  inv->out.out(t);
}

}  // namespace

void cmd_sharedfolder(INVOCATION* inv) {
  // The action comes first and the VM second, so the options start at index 3.
  if (inv->args.size() < 3 ||
      (inv->args[1] != "add" && inv->args[1] != "remove")) {
    print_syntax_error("Not enough parameters", &inv->out);
    return;
  }
  PARSED_ARGS p;
  if (!parse_args(inv, 3, "sharedfolder", &p)) return;
  // Adding needs a host path as well as a name; removing needs just the name.
  if (!p.has("--name") || (inv->args[1] == "add" && !p.has("--hostpath"))) {
    print_syntax_error("Not enough parameters", &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, inv->args[2], "VBoxManageMisc.cpp");
    if (!vm) return false;
    return inv->args[1] == "add" ? add_folder(inv, vm, p)
                                 : remove_folder(inv, vm, p);
  });
}

void cmd_bandwidthctl(INVOCATION* inv) {
  if (inv->args.size() < 3) {
    print_syntax_error("Too few parameters", &inv->out);
    return;
  }
  // Here the VM comes before the action. For add, set and remove the group name follows at index
  // 3, as in "bandwidthctl vm1 set Limit1 --limit 10m".
  const std::string action = inv->args[2];
  bool list = action == "list";
  if (!list && action != "add" && action != "set" && action != "remove") {
    print_syntax_error("Invalid parameter '" + action + "'", &inv->out);
    return;
  }
  if (!list && inv->args.size() < 4) {
    print_syntax_error("Too few parameters", &inv->out);
    return;
  }
  PARSED_ARGS p;
  // A listing has no group name, so its options start one place earlier.
  if (!parse_args(inv, list ? 3 : 4, "bandwidthctl", &p)) return;
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm =
        require_vm(inv, reg, inv->args[1], "VBoxManageBandwidthControl.cpp");
    if (!vm) return false;
    if (list) {
      list_groups(inv, *vm, p.has("--machinereadable"));
      // The listing has succeeded; false just says that the record was not changed.
      return false;
    }
    return change_group(inv, vm, action, inv->args[3], p);
  });
}

}  // namespace vboxsim
