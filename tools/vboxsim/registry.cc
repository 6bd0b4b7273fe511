/*
 * Looks up the simulator's machines and media and turns them into text and back. Lookups are
 * linear scans that hand out pointers into the registry's own vectors, so a pointer holds only
 * until its vector is resized. The text is line based: a header, a block per machine between "vm"
 * and "end", then a line per medium. serialize_vm and parse_vm_lines share no table of fields, so
 * a row's key and column order must change in both together.
 */
#include "tools/vboxsim/registry.h"

#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

// Brings a UUID to the form the lookups compare with, lower case and without braces: 38 characters
// are the 36 of the UUID plus two braces. A stored UUID in another form would not be found.
std::string bare_uuid(const std::string& text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return to_lower(text.substr(1, 36));
  }
  return to_lower(text);
}

// Six decimals keep times to the microsecond. Callers holding an int cast it to int64_t, because a
// plain int would be ambiguous between the two overloads.
std::string num(double v) { return fmt("%.6f", v); }
std::string num(int64_t v) { return fmt("%lld", static_cast<long long>(v)); }
std::string flag(bool v) { return v ? "1" : "0"; }

}  // namespace

// Names are tried across all machines before any UUID, so a machine named like another's UUID
// wins. Names match exactly, case included.
VM_RECORD* find_vm(REGISTRY* reg, const std::string& name_or_uuid) {
  for (auto& vm : reg->vms) {
    if (vm.name == name_or_uuid) return &vm;
  }
  std::string uuid = bare_uuid(name_or_uuid);
  for (auto& vm : reg->vms) {
    if (vm.uuid == uuid) return &vm;
  }
  return nullptr;
}

// Text that looks like a UUID is looked up only as one, with no second try as a path. Anything
// else is made absolute first, because stored paths are.
MEDIUM_RECORD* find_medium(REGISTRY* reg, const std::string& path_or_uuid) {
  if (looks_like_uuid(path_or_uuid)) {
    return find_medium_by_uuid(reg, bare_uuid(path_or_uuid));
  }
  std::string path = absolute_path(path_or_uuid);
  for (auto& m : reg->media) {
    if (m.path == path) return &m;
  }
  return nullptr;
}

MEDIUM_RECORD* find_medium_by_uuid(REGISTRY* reg, const std::string& uuid) {
  for (auto& m : reg->media) {
    if (m.uuid == uuid) return &m;
  }
  return nullptr;
}

// An empty `uuid` matches empty drives, whose medium_uuid is "" as well.
std::vector<const VM_RECORD*> medium_users(const REGISTRY& reg,
                                           const std::string& uuid) {
  std::vector<const VM_RECORD*> users;
  for (const auto& vm : reg.vms) {
    for (const auto& a : vm.attachments) {
      if (a.medium_uuid == uuid) {
        users.push_back(&vm);
        // One match is enough; going on would list a machine twice when it has the medium attached
        // twice.
        break;
      }
    }
  }
  return users;
}

CONTROLLER* find_controller(VM_RECORD* vm, const std::string& name) {
  for (auto& c : vm->controllers) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

SHARED_FOLDER* find_shared_folder(VM_RECORD* vm, const std::string& name) {
  for (auto& s : vm->shared_folders) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

BANDWIDTH_GROUP* find_bandwidth_group(VM_RECORD* vm, const std::string& name) {
  for (auto& b : vm->bandwidth_groups) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Unlike in find_vm, the UUID wins over the name here. When snapshots share a name, the first in
// the vector is returned.
SNAPSHOT* find_snapshot(VM_RECORD* vm, const std::string& name_or_uuid) {
  std::string uuid = bare_uuid(name_or_uuid);
  for (auto& s : vm->snapshots) {
    if (s.uuid == uuid) return &s;
  }
  for (auto& s : vm->snapshots) {
    if (s.name == name_or_uuid) return &s;
  }
  return nullptr;
}

// A key stored with an empty value returns "", not the fallback, which stands in only for a
// missing key.
std::string setting(const VM_RECORD& vm, const std::string& key,
                    const std::string& fallback) {
  auto it = vm.settings.find(key);
  return it == vm.settings.end() ? fallback : it->second;
}

bool state_has_session(const std::string& state) {
  return vm_state_has_session(state);
}

std::string serialize_vm(const VM_RECORD& vm) {
  std::vector<std::vector<std::string>> rows = {
      {"uuid", vm.uuid},
      {"name", vm.name},
      {"settings_file", vm.settings_file},
      {"ostype", vm.ostype},
      {"description", vm.description},
      {"state", vm.state},
      {"state_time", num(vm.state_time)},
      {"current_snapshot", vm.current_snapshot},
      {"vm_pid", num(static_cast<int64_t>(vm.vm_pid))},
      {"guest_pid", num(static_cast<int64_t>(vm.guest_pid))},
      {"start_time", num(vm.start_time)},
      {"locked_until", num(vm.locked_until)},
      {"session_type", vm.session_type},
      {"rx_bytes", num(vm.rx_bytes)},
      {"tx_bytes", num(vm.tx_bytes)},
      {"restored", flag(vm.restored)},
      {"taking_snapshot", flag(vm.taking_snapshot)},
  };
  // Only while a VM runs, so that the stored forms of a machine at rest
  // stay as they were before backends existed.
  if (!vm.backend.empty()) rows.push_back({"backend", vm.backend});
  // std::map iterates in key order, so equal settings give equal text.
  for (const auto& kv : vm.settings)
    rows.push_back({"set", kv.first, kv.second});
  for (const auto& f : vm.forwards) rows.push_back({"pf", f});
  for (const auto& c : vm.controllers) {
    rows.push_back({"ctl", c.name, c.bus, c.model,
                    num(static_cast<int64_t>(c.port_count)), c.host_io_cache,
                    c.bootable});
  }
  for (const auto& a : vm.attachments) {
    rows.push_back({"att", a.controller, num(static_cast<int64_t>(a.port)),
                    num(static_cast<int64_t>(a.device)), a.type,
                    a.medium_uuid});
  }
  for (const auto& s : vm.shared_folders) {
    rows.push_back({"sf", s.name, s.host_path, flag(s.transient),
                    flag(s.readonly), flag(s.automount)});
  }
  for (const auto& b : vm.bandwidth_groups) {
    // Written as an integer so that kNoBandwidthLimit comes back exactly; a double cannot hold
    // INT64_MAX.
    rows.push_back({"bw", b.name, b.type, num(b.limit_bytes)});
  }
  for (const auto& s : vm.snapshots) {
    rows.push_back({"snap", s.uuid, s.name, s.description, s.parent_uuid,
                    num(s.time_taken), flag(s.online)});
  }
  std::string text;
  for (const auto& r : rows) text += join_fields(r) + "\n";
  return text;
}

std::string serialize_registry(const REGISTRY& reg) {
  std::string text = "vboxsim-registry\t1\n";
  // Each row of serialize_vm has a key and at least one value, so none can be mistaken for the
  // bare "end" that closes the block.
  for (const auto& vm : reg.vms) text += "vm\n" + serialize_vm(vm) + "end\n";
  for (const auto& m : reg.media) {
    text += join_fields({"medium", m.uuid, m.path, m.type, m.format}) + "\n";
  }
  return text;
}

// Rows may come in any order. A repeated scalar overwrites the earlier one but list rows append,
// so `vm` should start out fresh. On failure it is left partly filled.
int parse_vm_lines(const std::vector<std::string>& lines, VM_RECORD* vm) {
  for (const auto& line : lines) {
    std::vector<std::string> f = split_fields(line);
    const std::string& key = f[0];
    // A missing column reads as "", so a short row is accepted: an "sf" row without its last
    // column gives automount false.
    auto at = [&f](size_t i) { return i < f.size() ? f[i] : std::string(); };
    if (key == "uuid")
      vm->uuid = at(1);
    else if (key == "name")
      vm->name = at(1);
    else if (key == "settings_file")
      vm->settings_file = at(1);
    else if (key == "ostype")
      vm->ostype = at(1);
    else if (key == "description")
      vm->description = at(1);
    else if (key == "state")
      vm->state = at(1);
    else if (key == "state_time")
      vm->state_time = to_double(at(1));
    else if (key == "current_snapshot")
      vm->current_snapshot = at(1);
    else if (key == "vm_pid")
      vm->vm_pid = static_cast<int>(to_int64(at(1)));
    else if (key == "guest_pid")
      vm->guest_pid = static_cast<int>(to_int64(at(1)));
    else if (key == "backend")
      vm->backend = at(1);
    else if (key == "start_time")
      vm->start_time = to_double(at(1));
    else if (key == "locked_until")
      vm->locked_until = to_double(at(1));
    else if (key == "session_type")
      vm->session_type = at(1);
    else if (key == "rx_bytes")
      vm->rx_bytes = to_int64(at(1));
    else if (key == "tx_bytes")
      vm->tx_bytes = to_int64(at(1));
    else if (key == "restored")
      vm->restored = at(1) == "1";
    else if (key == "taking_snapshot")
      vm->taking_snapshot = at(1) == "1";
    else if (key == "set")
      vm->settings[at(1)] = at(2);
    else if (key == "pf")
      vm->forwards.push_back(at(1));
    else if (key == "ctl") {
      CONTROLLER c;
      c.name = at(1);
      c.bus = at(2);
      c.model = at(3);
      c.port_count = static_cast<int>(to_int64(at(4)));
      c.host_io_cache = at(5);
      c.bootable = at(6);
      vm->controllers.push_back(c);
    } else if (key == "att") {
      ATTACHMENT a;
      a.controller = at(1);
      a.port = static_cast<int>(to_int64(at(2)));
      a.device = static_cast<int>(to_int64(at(3)));
      a.type = at(4);
      a.medium_uuid = at(5);
      vm->attachments.push_back(a);
    } else if (key == "sf") {
      SHARED_FOLDER s;
      s.name = at(1);
      s.host_path = at(2);
      s.transient = at(3) == "1";
      s.readonly = at(4) == "1";
      s.automount = at(5) == "1";
      vm->shared_folders.push_back(s);
    } else if (key == "bw") {
      vm->bandwidth_groups.push_back({at(1), at(2), to_int64(at(3))});
    } else if (key == "snap") {
      SNAPSHOT s;
      s.uuid = at(1);
      s.name = at(2);
      s.description = at(3);
      s.parent_uuid = at(4);
      s.time_taken = to_double(at(5));
      s.online = at(6) == "1";
      vm->snapshots.push_back(s);
    } else if (!key.empty()) {
      // An unknown key fails the whole block; skipping it would silently lose the row at the next
      // write.
      return -1;
    }
  }
  return vm->uuid.empty() ? -1 : 0;
}

int parse_registry(const std::string& text, REGISTRY* reg) {
  std::vector<std::string> lines = split_lines(text);
  // An empty text counts as an empty registry, not as a broken one.
  if (lines.empty()) return 0;
  // Only the prefix is tested; the number after the tab is not looked at.
  if (!starts_with(lines[0], "vboxsim-registry")) return -1;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == "vm") {
      std::vector<std::string> block;
      size_t j = i + 1;
      while (j < lines.size() && lines[j] != "end") block.push_back(lines[j++]);
      // The text ran out before "end", so the cut-off block is rejected instead of being stored in
      // part.
      if (j == lines.size()) return -1;
      VM_RECORD vm;
      if (parse_vm_lines(block, &vm) != 0) return -1;
      reg->vms.push_back(vm);
      // i lands on the "end" line and the loop's ++i passes it: with "vm" at index 1 and "end" at
      // 20, reading resumes at 21.
      i = j;
    } else if (starts_with(lines[i], "medium\t")) {
      std::vector<std::string> f = split_fields(lines[i]);
      // The key plus four columns; unlike a machine's rows, a short medium row is an error.
      if (f.size() < 5) return -1;
      reg->media.push_back({f[1], f[2], f[3], f[4]});
    } else if (!lines[i].empty()) {
      return -1;
    }
  }
  return 0;
}

}  // namespace vboxsim
