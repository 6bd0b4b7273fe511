// showhdinfo and closemedium.
#include <unistd.h>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/language.h"
#include "tools/vboxsim/media.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// Lists the machines that use the medium, one per line. The first line gets no indent because the
// caller puts its label before it; the indent lines the others up below. No users gives an empty
// text, which callers take as a sign to leave the label out.
std::string users_text(const REGISTRY& reg, const MEDIUM_RECORD& m,
                       const std::string& indent) {
  std::string t;
  bool first = true;
  for (const VM_RECORD* vm : medium_users(reg, m.uuid)) {
    t += (first ? "" : indent) + vm->name + " (UUID: " + vm->uuid + ")\n";
    first = false;
  }
  return t;
}

std::string medium_info(const SIM_CONFIG& config, const REGISTRY& reg,
                        const MEDIUM_RECORD& m) {
  const SIM_VERSION& v = config.settings.version;
  long long mb = medium_megabytes(m);
  // 16 is the width of "In use by VMs:  ": 14 characters and two spaces.
  std::string users = users_text(reg, m, std::string(16, ' '));
  std::string t;
  // Releases before 5.0 have a wider label column and fewer fields, so their whole text is built
  // and returned here.
  if (!version_at_least(v, 5, 0, 0)) {
    t += "UUID:                 " + m.uuid + "\n";
    t += "Accessible:           yes\n";
    t += fmt("Logical size:         %lld MBytes\n", mb);
    t += fmt("Current size on disk: %lld MBytes\n", mb);
    t += "Type:                 normal (base)\n";
    t += "Storage format:       " + m.format + "\n";
    t += "Format variant:       dynamic default\n";
    if (!users.empty()) {
      // Built again with 22 spaces, the width of this layout's label, to line up further users.
      t += "In use by VMs:        " + users_text(reg, m, std::string(22, ' '));
    }
    t += "Location:             " + m.path + "\n";
    return t;
  }
  std::string access_error = medium_access_error(m);
  if (!access_error.empty()) mb = 0;  // the file is not read
  t += "UUID:           " + m.uuid + "\n";
  t += "Parent UUID:    base\n";
  if (access_error.empty()) {
    t += "State:          created\n";
  } else {
    t += "State:          inaccessible\n";
    t += "Access Error:   " + access_error + "\n";
  }
  t += "Type:           normal (base)\n";
  t += "Location:       " + m.path + "\n";
  t += "Storage format: " + m.format + "\n";
  t += "Format variant: dynamic default\n";
  t += fmt("Capacity:       %lld MBytes\n", mb);
  t += fmt("Size on disk:   %lld MBytes\n", mb);
  t += "Encryption:     disabled\n";
  if (!users.empty()) t += localized(config, "In use by VMs:  ") + users;
  return t;
}

}  // namespace

void cmd_showhdinfo(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "showhdinfo", &p)) return;
  // The word "disk" is optional: "showhdinfo disk a.vdi" and "showhdinfo a.vdi" end up with the
  // same single argument.
  if (!p.positional.empty() && p.positional[0] == "disk") {
    p.positional.erase(p.positional.begin());
  }
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    MEDIUM_RECORD* m = open_medium(inv, reg, p.positional[0], "hdd");
    if (!m) return false;
    inv->out.out(medium_info(inv->config, *reg, *m));
    // True has the registry saved after a successful lookup; a failed one returns false and saves
    // nothing.
    return true;
  });
}

void cmd_closemedium(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "closemedium", &p)) return;
  std::string type = "hdd";
  if (!p.positional.empty() &&
      (p.positional[0] == "disk" || p.positional[0] == "dvd" ||
       p.positional[0] == "floppy")) {
    // "disk" is the command line's word for the registry's "hdd"; "dvd" and "floppy" are the same
    // in both. Without a type word the medium is taken to be a hard disk.
    type = p.positional[0] == "disk" ? "hdd" : p.positional[0];
    p.positional.erase(p.positional.begin());
  }
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  bool del = p.has("--delete");
  // Stays empty on every refusal, so after the callback it also tells whether the medium was
  // closed.
  std::string path;
  with_registry([&](REGISTRY* reg) {
    MEDIUM_RECORD* m = open_medium(inv, reg, p.positional[0], type);
    if (!m) return false;
    size_t users = medium_users(*reg, m->uuid).size();
    // An attached medium keeps its entry, or the machines using it would refer to a medium the
    // registry no longer has.
    if (users > 0) {
      COM_ERROR e;
      e.messages.push_back(
          fmt("Medium '%s' cannot be closed because it is "
              "still attached to %zu virtual machines",
              m->path.c_str(), users));
      e.code = kObjectInUse;
      e.component = "Medium";
      e.interface = "IMedium";
      e.context = "Close()";
      e.file = "VBoxManageDisk.cpp";
      print_com_error(version_of(inv), e, &inv->out);
      return false;
    }
    // Copied before the erase, which moves later entries into the place m points to or leaves it
    // past the end.
    path = m->path;
    // m points into reg->media, so its distance from the first element is its index: 2 for the
    // third entry.
    reg->media.erase(reg->media.begin() + (m - &reg->media[0]));
    return true;
  });
  // Without --delete only the registry entry goes; the file stays and no progress is printed.
  if (path.empty() || !del) return;
  print_progress(&inv->out);
  // The file goes last, when the registry no longer lists it.
  unlink(path.c_str());
}

}  // namespace vboxsim
