// list: host information, extension packs, bridged interfaces, system
// properties, and the registry's machines and media.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/host_texts.h"
#include "tools/vboxsim/media.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// One line per machine, as in "name" {uuid}, in registry order. With running_only, a machine
// counts when its state has a session, so the test is wider than the single word "running".
std::string vms_text(bool running_only) {
  std::string t;
  with_registry([&](REGISTRY* reg) {
    for (const auto& vm : reg->vms) {
      if (running_only && !state_has_session(vm.state)) continue;
      t += "\"" + vm.name + "\" {" + vm.uuid + "}\n";
    }
    // False means there is nothing to save: a listing only reads the registry.
    return false;
  });
  return t;
}

// Builds the entries for the media of one type; a type without media gives an empty text. The
// version decides both the blank lines and the extra fields of an entry.
std::string media_text(const SIM_VERSION& v, const std::string& type) {
  std::string t;
  with_registry([&](REGISTRY* reg) {
    bool first = true;
    for (const auto& m : reg->media) {
      if (m.type != type) continue;
      // Before 7.0 the blank line only separates entries, so it precedes each one but the first:
      // two disks give one blank line, a single disk gives none.
      if (!first && !version_at_least(v, 7, 0, 0)) t += "\n";
      first = false;
      // The file must exist and medium_access_error must also have nothing to report.
      bool accessible = file_exists(m.path) && medium_access_error(m).empty();
      t += "UUID:           " + m.uuid + "\n";
      if (type == "hdd") t += "Parent UUID:    base\n";
      t += "State:          " +
           std::string(accessible ? "created" : "inaccessible") + "\n";
      // Anything but a hard disk is shown as readonly, floppies included.
      t += std::string("Type:           ") +
           (type == "hdd" ? "normal (base)" : "readonly") + "\n";
      t += "Location:       " + m.path + "\n";
      t += "Storage format: " + m.format + "\n";
      // 7.0 ends each entry with its size and encryption and a blank line.
      if (version_at_least(v, 7, 0, 0)) {
        if (type == "hdd") {
          t += fmt("Capacity:       %lld MBytes\n", medium_megabytes(m));
          t += "Encryption:     disabled\n";
        }
        t += "\n";
      }
    }
    return false;
  });
  return t;
}

}  // namespace

void cmd_list(INVOCATION* inv) {
  PARSED_ARGS parsed;
  if (!parse_args(inv, 1, "list", &parsed)) return;
  // Exactly one word must remain after the options; none and too many get different messages.
  if (parsed.positional.size() != 1) {
    print_syntax_error(parsed.positional.empty()
                           ? "Missing subcommand for \"list\" command"
                           : "Too many parameters",
                       &inv->out);
    return;
  }
  const std::string& what = parsed.positional[0];
  if (what == "hostinfo") {
    inv->out.out(hostinfo_text(inv->config, read_host_facts()));
  } else if (what == "extpacks") {
    inv->out.out(extpacks_text(inv->config));
  } else if (what == "bridgedifs") {
    inv->out.out(bridgedifs_text(inv->config));
  } else if (what == "systemproperties") {
    inv->out.out(systemproperties_text(inv->config));
  } else if (what == "vms" || what == "runningvms") {
    inv->out.out(vms_text(what == "runningvms"));
  } else if (what == "hdds" || what == "dvds" || what == "floppies") {
    // The plural words of the command line become the type words that the registry's media records
    // carry; after the first two, only "floppies" can be left.
    inv->out.out(media_text(version_of(inv), what == "hdds"   ? "hdd"
                                             : what == "dvds" ? "dvd"
                                                              : "floppy"));
  } else {
    print_syntax_error("Unknown subcommand \"" + what + "\"", &inv->out);
  }
}

}  // namespace vboxsim
