// createvm, registervm and unregistervm.
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/settings_file.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

// Guest OS ids that createvm checks --ostype against, from simulated version 7.1.0 on. Add an id
// here before using it with those versions; earlier versions take any text.
const char* const kOsTypes[] = {
    "Other",           "Other_64",       "Linux",
    "Linux_64",        "Linux22",        "Linux24",
    "Linux24_64",      "Linux26",        "Linux26_64",
    "ArchLinux",       "ArchLinux_64",   "Debian",
    "Debian_64",       "Fedora",         "Fedora_64",
    "Gentoo",          "Gentoo_64",      "Mandriva",
    "Mandriva_64",     "OpenSUSE",       "OpenSUSE_64",
    "RedHat",          "RedHat_64",      "Turbolinux",
    "Ubuntu",          "Ubuntu_64",      "Xandros",
    "Oracle",          "Oracle_64",      "Windows7",
    "Windows7_64",     "Windows10",      "Windows10_64",
    "Windows11_64",    "WindowsXP",      "FreeBSD",
    "FreeBSD_64",      "Solaris_64",     "DOS",
    "WindowsVista_64", "Windows8_64",    "Windows81_64",
    "Windows2003",     "Windows2008_64", "Windows2012_64",
    "Windows2016_64",  "Windows2019_64", "Windows2022_64",
    "OpenBSD",         "OpenBSD_64",     "NetBSD",
    "NetBSD_64",       "OpenSolaris_64", "Linux_arm64",
    "Ubuntu_arm64",    "Debian_arm64",   "Fedora_arm64",
};

// Lowercases both sides of each comparison, so "ubuntu_64" finds "Ubuntu_64". The caller's
// spelling is not corrected: the record keeps the text as it was typed.
bool known_os_type(const std::string& os) {
  for (const char* t : kOsTypes) {
    if (to_lower(os) == to_lower(t)) return true;
  }
  return false;
}

// Builds twelve hex digits without separators: the fixed prefix "080027", then the first six
// digits of a fresh UUID with its dashes dropped and letters raised. A UUID starting "3fa9c1d2-"
// gives "0800273FA9C1".
std::string random_mac() {
  std::string uuid = new_uuid();
  std::string hex;
  for (char c : uuid) {
    if (c != '-') hex += static_cast<char>(toupper(c));
  }
  return "080027" + hex.substr(0, 6);
}

// Assigns the whole settings map, so anything set earlier is lost; callers make their own changes
// afterwards. It also reads vm->ostype, which must be filled in before the call.
void default_settings(VM_RECORD* vm) {
  vm->settings = {
      {"memory", "128"},
      {"vram", "8"},
      {"cpus", "1"},
      {"cpuexecutioncap", "100"},
      {"acpi", "on"},
      {"ioapic", "on"},
      {"hpet", "off"},
      {"pae", "on"},
      {"longmode", "off"},
      {"chipset", "piix3"},
      {"firmware", "BIOS"},
      {"boot1", "floppy"},
      {"boot2", "dvd"},
      {"boot3", "disk"},
      {"boot4", "none"},
      {"hwvirtex", "on"},
      {"nestedpaging", "on"},
      {"nic1", "nat"},
      {"nictype1", "82540EM"},
      {"cableconnected1", "on"},
      {"nicspeed1", "0"},
      {"macaddress1", random_mac()},
      {"uart1", "off"},
      {"uart2", "off"},
      {"lpt1", "off"},
      {"lpt2", "off"},
      {"audio", "default"},
      {"clipboard", "disabled"},
      {"draganddrop", "disabled"},
      {"vrde", "off"},
      {"usb", "off"},
  };
  // The underscore matters: "Ubuntu_64" turns long mode on, while "Ubuntu_arm64" ends in "m64" and
  // leaves it off.
  if (ends_with(vm->ostype, "_64")) vm->settings["longmode"] = "on";
}

// Removes what a machine owns in its folder, then the folder if empty.
void delete_machine_files(const VM_RECORD& vm) {
  // The folder comes from the settings file's path and not from the machine's name, so a machine
  // registered from another place is cleaned up where it lives.
  std::string dir = dir_name(vm.settings_file);
  unlink(vm.settings_file.c_str());
  unlink((vm.settings_file + "-prev").c_str());
  remove_tree(dir + "/Logs");
  remove_tree(dir + "/Snapshots");
  // rmdir refuses a folder that still holds something, which is how unrelated files and their
  // folder survive. That failure is ignored.
  rmdir(dir.c_str());
}

}  // namespace

// Checks the arguments and completes the record first, then does the file and registry work in one
// with_registry callback. The success lines are printed last, so a refused call prints its error
// without them.
void cmd_createvm(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "createvm", &p)) return;
  if (!p.positional.empty()) {
    print_syntax_error("Invalid parameter '" + p.positional[0] + "'",
                       &inv->out);
    return;
  }
  if (!p.has("--name")) {
    print_syntax_error("Parameter --name is required", &inv->out);
    return;
  }
  VM_RECORD vm;
  vm.name = p.get("--name");
  vm.ostype = p.get("--ostype", "Other");
  // Leaving out --ostype passes this check too, because the default "Other" is in the table.
  if (version_at_least(version_of(inv), 7, 1, 0) && !known_os_type(vm.ostype)) {
    print_error_line("Unknown or invalid guest OS type given.", &inv->out);
    return;
  }
  // HOME may be unset, and building a std::string from a null pointer is undefined, hence the
  // fallback to /root.
  const char* home = getenv("HOME");
  std::string base = p.get(
      "--basefolder", std::string(home ? home : "/root") + "/VirtualBox VMs");
  base = absolute_path(base);
  // The name is used for both folder and file: "web" under "/home/u/VirtualBox VMs" gives
  // "/home/u/VirtualBox VMs/web/web.vbox".
  vm.settings_file = base + "/" + vm.name + "/" + vm.name + ".vbox";
  vm.uuid = p.has("--uuid") ? to_lower(p.get("--uuid")) : new_uuid();
  vm.state_time = now_seconds();
  // Has to follow the assignment of ostype, which it reads, and precede the longmode change below,
  // which it would overwrite.
  default_settings(&vm);
  // Without a type no guest's defaults apply: the machine's own allow
  // 64-bit guests.
  if (!p.has("--ostype")) vm.settings["longmode"] = "on";
  bool registered = p.has("--register");
  int rc = with_registry([&](REGISTRY* reg) {
    // Tested before any folder or file is made, so an existing machine's settings are not
    // overwritten and the refusal leaves the disk as it was.
    if (file_exists(vm.settings_file)) {
      COM_ERROR e;
      e.messages.push_back("Machine settings file '" + vm.settings_file +
                           "' already exists");
      e.code = kFileError;
      e.component = "VirtualBox";
      e.interface = "IVirtualBox";
      e.context =
          "CreateMachine(bstrSettingsFile.raw(), Bstr(name).raw(), "
          "ComSafeArrayAsInParam(groups), Bstr(osTypeId).raw(), "
          "Bstr(createFlags).raw(), machine.asOutParam())";
      e.file = "VBoxManageMisc.cpp";
      print_com_error(version_of(inv), e, &inv->out);
      return false;
    }
    // Creating the Logs folder creates the machine's folder above it as well, which the settings
    // file needs before it can be written.
    make_dirs(dir_name(vm.settings_file) + "/Logs");
    // Written with or without --register. A machine made without it exists just as this file,
    // which registervm can take in later.
    write_file_atomic(vm.settings_file, settings_file_text(vm, *reg));
    if (registered) reg->vms.push_back(vm);
    // The callback's result is true when reg was changed. Without --register the file is on disk
    // but the registry is as before, so the answer is false although the command succeeded.
    return registered;
  });
  // Two sources of failure: rc is with_registry's own result, while out.status shows an error that
  // the callback printed.
  if (rc != 0 || inv->out.status != 0) return;
  service_log(inv->config.home, version_of(inv),
              "Machine '" + vm.name + "' created");
  inv->out.out("Virtual machine '" + vm.name + "' is created" +
               (registered ? " and registered" : "") + ".\n");
  inv->out.out("UUID: " + vm.uuid + "\n");
  inv->out.out("Settings file: '" + vm.settings_file + "'\n");
}

// Reads and parses the settings file before opening the registry, so a missing or malformed file
// leaves the registry alone. The machine's UUID and name come from the file; its media are merged
// into the registry along with it.
void cmd_registervm(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "registervm", &p)) return;
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  std::string path = absolute_path(p.positional[0]);
  std::string text;
  VM_RECORD vm;
  std::vector<MEDIUM_RECORD> media;
  // Shared by the two failures before the registry is opened; each adds its own message. The
  // duplicate case below fills a separate error because its component and context differ.
  COM_ERROR e;
  e.component = "Machine";
  e.interface = "IMachine";
  e.context = "OpenMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())";
  e.file = "VBoxManageMisc.cpp";
  if (!read_file(path, &text)) {
    e.messages.push_back("Runtime error opening '" + path +
                         "' for reading: -102 (File not found.).");
    print_com_error(version_of(inv), e, &inv->out);
    return;
  }
  if (parse_settings_file(text, &vm, &media) != 0) {
    e.messages.push_back("Could not load the settings file '" + path + "'");
    print_com_error(version_of(inv), e, &inv->out);
    return;
  }
  // Set after parsing, so that the path given in this call and the present time are what the
  // record holds.
  vm.settings_file = path;
  vm.state_time = now_seconds();
  with_registry([&](REGISTRY* reg) {
    // The duplicate check stands before the media loop, so a refused machine leaves none of its
    // media behind in the registry.
    if (find_vm(reg, vm.uuid)) {
      COM_ERROR dup;
      dup.messages.push_back("Cannot register the VM '" + vm.name + "' {" +
                             vm.uuid + "} because a VM with UUID {" + vm.uuid +
                             "} already exists");
      dup.code = kObjectInUse;
      dup.component = "VirtualBox";
      dup.interface = "IVirtualBox";
      dup.context = "RegisterMachine(machine)";
      dup.file = "VBoxManageMisc.cpp";
      print_com_error(version_of(inv), dup, &inv->out);
      return false;
    }
    for (const auto& m : media) {
      // A medium that is already known keeps its present record. The search includes what this
      // loop has added, so a UUID listed twice in the file is still added once.
      if (!find_medium_by_uuid(reg, m.uuid)) reg->media.push_back(m);
    }
    reg->vms.push_back(vm);
    return true;
  });
}

// The callback checks the lock, takes the machine and its media out of the registry and copies the
// record to `removed`. Snapshots and the machine's folder are dealt with after it, from that copy,
// and only if `done` shows that no refusal happened.
void cmd_unregistervm(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "unregistervm", &p)) return;
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  bool del = p.has("--delete") || p.has("--delete-all");
  VM_RECORD removed;
  bool done = false;
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, p.positional[0], "VBoxManageMisc.cpp");
    if (!vm) return false;
    // Same test as refuse_if_locked, written out because unregistering answers with a different
    // error. With locked_until at 105 the call is refused at 104 and accepted at 105.
    if (state_has_session(vm->state) || vm->locked_until > now_seconds()) {
      COM_ERROR e;
      e.messages.push_back("Cannot unregister the machine '" + vm->name +
                           "' while it is locked");
      e.code = kInvalidObjectState;
      e.component = "Machine";
      e.interface = "IMachine";
      e.context =
          "Unregister(CleanupMode_DetachAllReturnHardDisksOnly, "
          "ComSafeArrayAsOutParam(aMedia))";
      e.file = "VBoxManageMisc.cpp";
      print_com_error(version_of(inv), e, &inv->out);
      return false;
    }
    // Copied now because `vm` points into reg->vms and no longer refers to this machine after the
    // erase below.
    removed = *vm;
    if (del) {
      // Hard disks still attached go with the machine.
      for (const auto& a : vm->attachments) {
        MEDIUM_RECORD* m = find_medium_by_uuid(reg, a.medium_uuid);
        // A lookup can come back empty, for instance when the same disk is attached twice and the
        // first round has already dropped its record. Media other than hard disks keep their
        // files.
        if (!m || m->type != "hdd") continue;
        // Uses m->path before the erase below, which removes the record that `m` refers to.
        unlink(m->path.c_str());
        for (size_t i = 0; i < reg->media.size(); ++i) {
          if (reg->media[i].uuid == a.medium_uuid) {
            reg->media.erase(reg->media.begin() + i);
            // Leaves the loop at once, since the erase has shifted the later elements down and the
            // index would skip one.
            break;
          }
        }
      }
    }
    // Subtracting the address of the first element turns the pointer into an index: for the third
    // machine it is 2. This holds only while `vm` points into reg->vms and the vector has not been
    // changed since the lookup.
    reg->vms.erase(reg->vms.begin() + (vm - &reg->vms[0]));
    // The machine's own media registry goes with it: what no other machine
    // uses is no longer known (its files stay without --delete).
    for (const auto& a : removed.attachments) {
      // Asked after the machine has left reg->vms; before that, the machine itself would count as
      // a user and its media would stay registered.
      if (!medium_users(*reg, a.medium_uuid).empty()) continue;
      for (size_t i = 0; i < reg->media.size(); ++i) {
        if (reg->media[i].uuid == a.medium_uuid) {
          reg->media.erase(reg->media.begin() + i);
          break;
        }
      }
    }
    done = true;
    return true;
  });
  // The refusal has already been printed inside the callback.
  if (!done) return;
  if (del) {
    std::unique_ptr<GUEST_BACKEND> guest =
        backend_of(removed, inv->config.settings.backend);
    // Backend snapshots are removed while the machine's folder still exists; delete_machine_files
    // takes the folder's contents away next. There may be no backend object, in which case just
    // the files go.
    if (guest) guest->remove_snapshots(removed);
    delete_machine_files(removed);
    print_progress(&inv->out);
  }
  service_log(inv->config.home, version_of(inv),
              "Machine '" + removed.name + "' unregistered");
}

// A state file taken for a machine that is off: the machine is saved
// without having run. Like VirtualBox, the answer's status stays 0 when
// the machine refuses.
void cmd_adoptstate(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "adoptstate", &p)) return;
  if (p.positional.size() != 2) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, p.positional[0], "VBoxManageMisc.cpp");
    // The lock is checked first, so a machine held by a session gets the session error and keeps
    // its failing status. The status is reset for the second refusal alone.
    if (!vm || refuse_if_locked(inv, *vm, "VBoxManageMisc.cpp")) return false;
    if (refuse_unless_mutable(inv, *vm, false,
                              "AdoptSavedState(Bstr(szStateFileAbs).raw())",
                              "VBoxManageMisc.cpp")) {
      // Has to come after the refusal has printed its error, so that the 0 is what remains.
      inv->out.status = 0;
      return false;
    }
    vm->state = "saved";
    vm->state_time = now_seconds();
    // Stored as an absolute path, so it does not depend on the directory a later command is
    // started from.
    vm->settings["statefile"] = absolute_path(p.positional[1]);
    return true;
  });
}

// The way back from adoptstate: a machine with a saved state becomes "poweroff" and forgets its
// state file. A machine in another state gets an error text, but status 0.
void cmd_discardstate(INVOCATION* inv) {
  PARSED_ARGS p;
  if (!parse_args(inv, 1, "discardstate", &p)) return;
  if (p.positional.size() != 1) {
    print_syntax_error("Incorrect number of parameters", &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, p.positional[0], "VBoxManageMisc.cpp");
    if (!vm || refuse_if_locked(inv, *vm, "VBoxManageMisc.cpp")) return false;
    // Covers both states named in the message, so an aborted machine that still has its saved
    // state can be discarded too.
    if (!vm_state_has_saved_state(vm->state)) {
      COM_ERROR e;
      e.messages.push_back(
          "Cannot discard the saved state as the machine is not in the Saved "
          "or Aborted-Saved state (machine state: " +
          vm_state_name(vm->state) + ")");
      e.code = kInvalidVmState;
      e.component = "SessionMachine";
      e.interface = "IMachine";
      e.context = "DiscardSavedState(true )";
      e.file = "VBoxManageMisc.cpp";
      print_com_error(version_of(inv), e, &inv->out);
      inv->out.status = 0;
      return false;
    }
    vm->state = "poweroff";
    vm->state_time = now_seconds();
    // Erasing a key that is not in the map does nothing, so a saved machine without this setting
    // needs no special case.
    vm->settings.erase("statefile");
    return true;
  });
}

}  // namespace vboxsim
