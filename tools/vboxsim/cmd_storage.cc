// storagectl and storageattach.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/media.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// Edits a VM's storage controllers and what is plugged into them. Both commands check their
// required option, then look up the VM inside with_registry and refuse it if it is locked or not
// mutable, before change_controller or attach does the work. Attachments refer to their controller
// by name and to their medium by UUID, so code that removes a controller or changes a medium's
// UUID must also update the attachments. The helpers print their own errors, and their result is
// passed back to with_registry.
const char kFile[] = "VBoxManageStorageController.cpp";

// The empty result for an unknown bus doubles as the validity test for --add, so a bus added here
// becomes acceptable there as well.
std::string default_model(const std::string& bus) {
  if (bus == "ide") return "PIIX4";
  if (bus == "sata") return "IntelAhci";
  if (bus == "scsi") return "LsiLogic";
  if (bus == "sas") return "LsiLogicSas";
  if (bus == "floppy") return "I82078";
  return "";
}

// The real tool accepts models case-insensitively.
std::string canonical_model(const std::string& model) {
  static const char* const models[] = {
      "PIIX3",       "PIIX4",  "ICH6", "IntelAhci", "LsiLogic", "BusLogic",
      "LsiLogicSas", "I82078", "USB",  "NVMe",      "VirtIO"};
  for (const char* m : models) {
    // Returns the spelling from the table and not the user's, so "intelahci" is stored as
    // "IntelAhci". An empty result means the model is unknown.
    if (to_lower(model) == to_lower(m)) return m;
  }
  return "";
}

void controller_error(INVOCATION* inv, const std::string& text,
                      const RESULT_CODE& code, const std::string& context) {
  COM_ERROR e;
  e.messages.push_back(text);
  e.code = code;
  e.component = "SessionMachine";
  e.interface = "IMachine";
  e.context = context;
  e.file = kFile;
  print_com_error(version_of(inv), e, &inv->out);
}

// Removal is handled first and ignores the other options. Otherwise --add creates the controller
// and falls through, so one command can create it and set its model, ports and flags.
bool change_controller(INVOCATION* inv, VM_RECORD* vm, const PARSED_ARGS& p) {
  std::string name = p.get("--name");
  if (p.has("--remove")) {
    for (size_t i = 0; i < vm->controllers.size(); ++i) {
      if (vm->controllers[i].name != name) continue;
      vm->controllers.erase(vm->controllers.begin() + i);
      // The controller's attachments go with it, or they would name a controller that no longer
      // exists. The loop runs backwards because erasing shifts later entries down, and a forward
      // loop would skip the one after each match.
      for (size_t j = vm->attachments.size(); j-- > 0;) {
        if (vm->attachments[j].controller == name) {
          vm->attachments.erase(vm->attachments.begin() + j);
        }
      }
      return true;
    }
    controller_error(
        inv, "Could not find a storage controller named '" + name + "'",
        kObjectNotFound, "RemoveStorageController(Bstr(pszCtl).raw())");
    return false;
  }
  CONTROLLER* c = find_controller(vm, name);
  if (p.has("--add")) {
    std::string bus = to_lower(p.get("--add"));
    // The bus is validated before the duplicate check, so an unknown bus is reported even when the
    // name is already taken.
    if (default_model(bus).empty()) {
      print_syntax_error("Invalid --add argument '" + p.get("--add") + "'",
                         &inv->out);
      return false;
    }
    if (c) {
      controller_error(inv,
                       "Storage controller named '" + name + "' already exists",
                       kObjectInUse,
                       "AddStorageController(Bstr(pszCtl).raw(), "
                       "StorageBus_" +
                           bus + ", ctl.asOutParam())");
      return false;
    }
    CONTROLLER added;
    added.name = name;
    added.bus = bus;
    added.model = default_model(bus);
    // These counts bound the ports that attach accepts: 0 and 1 on ide, just 0 on floppy, and 0 to
    // 29 on the others, until --portcount changes them.
    added.port_count = bus == "ide" ? 2 : bus == "floppy" ? 1 : 30;
    vm->controllers.push_back(added);
    // c was null up to here. It is taken after push_back, since growing the vector can move its
    // elements.
    c = &vm->controllers.back();
  }
  // Reached without --add, or after it has set c, so this catches a change to a controller that
  // does not exist.
  if (!c) {
    print_error_line(
        "Couldn't find the controller with the name: '" + name + "'",
        &inv->out);
    return false;
  }
  // This replaces the default model chosen from the bus when the controller was added.
  if (p.has("--controller")) {
    std::string model = canonical_model(p.get("--controller"));
    if (model.empty()) {
      print_error_line(
          "Invalid --type argument '" + p.get("--controller") + "'", &inv->out);
      return false;
    }
    c->model = model;
  }
  if (p.has("--portcount"))
    c->port_count = static_cast<int>(to_int64(p.get("--portcount"), 1));
  if (p.has("--sataportcount"))
    c->port_count = static_cast<int>(to_int64(p.get("--sataportcount"), 1));
  if (p.has("--hostiocache")) c->host_io_cache = p.get("--hostiocache");
  if (p.has("--bootable")) c->bootable = p.get("--bootable");
  if (p.has("--rename")) c->name = p.get("--rename");
  return true;
}

// Fills one slot, given by controller, port and device, after emptying it. The medium "none" stops
// after the emptying, "emptydrive" leaves a drive without a medium, and other text is opened as a
// medium.
bool attach(INVOCATION* inv, REGISTRY* reg, VM_RECORD* vm,
            const PARSED_ARGS& p) {
  std::string ctl_name = p.get("--storagectl");
  CONTROLLER* c = find_controller(vm, ctl_name);
  if (!c) {
    print_error_line("Could not find a controller named '" + ctl_name + "'",
                     &inv->out);
    return false;
  }
  // A port or device that is not given counts as 0.
  int port = static_cast<int>(to_int64(p.get("--port", "0"), -1));
  int device = static_cast<int>(to_int64(p.get("--device", "0"), -1));
  // The ide and floppy buses take two devices per port, numbered 0 and 1; the others take one. An
  // ide controller with 2 ports thus has four slots.
  int max_device = c->bus == "ide" || c->bus == "floppy" ? 1 : 0;
  if (port < 0 || port >= c->port_count || device < 0 || device > max_device) {
    controller_error(
        inv,
        fmt("The port and/or device parameter are out of range: port=%d (must "
            "be in range [0, %d]), device=%d (must be in range [0, %d])",
            port, c->port_count - 1, device, max_device),
        kInvalidArg,
        "AttachDevice(Bstr(pszCtl).raw(), port, device, "
        "DeviceType_HardDisk, pMedium2Mount)");
    return false;
  }
  std::string type = p.get("--type");
  // A floppy controller implies its drive type; on other buses --type has to be given unless the
  // slot is just being emptied.
  if (type.empty() && c->bus == "floppy") type = "fdd";
  std::string medium_arg = p.get("--medium");
  // The old attachment goes first, so that the duplicate check further down does not count it.
  // Putting the same disk back into its own slot therefore works.
  for (size_t i = 0; i < vm->attachments.size(); ++i) {
    const ATTACHMENT& a = vm->attachments[i];
    if (a.controller == ctl_name && a.port == port && a.device == device) {
      vm->attachments.erase(vm->attachments.begin() + i);
      // The loop must end here, because a refers to an element that has just been erased or
      // overwritten.
      break;
    }
  }
  // This comes before the type check, so detaching needs no --type. Emptying a slot that was
  // already empty also succeeds.
  if (medium_arg == "none") return true;
  if (type != "hdd" && type != "dvddrive" && type != "fdd") {
    print_syntax_error(type.empty() ? "Argument --type must be specified"
                                    : "Invalid --type argument '" + type + "'",
                       &inv->out);
    return false;
  }
  ATTACHMENT a;
  a.controller = ctl_name;
  a.port = port;
  a.device = device;
  a.type = type;
  // A missing medium is treated like "emptydrive": the attachment is stored without a medium UUID
  // being assigned.
  if (medium_arg != "emptydrive" && !medium_arg.empty()) {
    // Drive types and medium types have different names: "fdd" takes a "floppy" medium and
    // "dvddrive" a "dvd".
    std::string mtype = type == "hdd"   ? "hdd"
                        : type == "fdd" ? "floppy"
                                        : "dvd";
    MEDIUM_RECORD* m = open_medium(inv, reg, medium_arg, mtype);
    if (!m) return false;
    if (p.has("--setuuid")) {
      // A medium whose file no longer fits its registry entry keeps it:
      // its UUID cannot be set.
      std::string access_error = medium_access_error(*m);
      if (!access_error.empty()) {
        COM_ERROR e;
        e.messages.push_back("Medium '" + m->path + "' is not accessible. " +
                             access_error);
        e.code = kInvalidObjectState;
        e.component = "Medium";
        e.interface = "IMedium";
        e.context =
            "SetIds(fSetNewUuid, bstrNewUuid.raw(), fSetNewParentUuid, "
            "bstrNewParentUuid.raw())";
        e.line = 702;
        e.file = "VBoxManageStorageController.cpp";
        print_com_error(version_of(inv), e, &inv->out);
        print_error_line("Failed to set the medium/parent medium UUID",
                         &inv->out);
        return false;
      }
      std::string uuid = to_lower(p.get("--setuuid"));
      // The old UUID is saved before it is overwritten, because the loop below needs it to find
      // the attachments to update.
      const std::string before = m->uuid;
      // Without a value, --setuuid generates a fresh UUID. The entry and the file are given the
      // same one.
      m->uuid = uuid.empty() ? new_uuid() : uuid;
      set_file_uuid(m->path, m->uuid);
      // The machines that use the medium follow it to its new UUID.
      for (VM_RECORD& user : reg->vms) {
        for (ATTACHMENT& used : user.attachments) {
          if (used.medium_uuid == before) used.medium_uuid = m->uuid;
        }
      }
    }
    // A disk may serve several machines that are off, but only one slot
    // of each.
    for (const ATTACHMENT& other : vm->attachments) {
      // Only hard disks are limited in this way; the same DVD or floppy medium may sit in several
      // slots of one VM.
      if (other.medium_uuid != m->uuid || m->type != "hdd") continue;
      controller_error(inv,
                       "Medium '" + m->path +
                           "' is already attached to this virtual machine",
                       kObjectInUse,
                       "AttachDevice(Bstr(pszCtl).raw(), port, device, "
                       "DeviceType_HardDisk, pMedium2Mount)");
      return false;
    }
    a.medium_uuid = m->uuid;
  }
  vm->attachments.push_back(a);
  return true;
}

}  // namespace

void cmd_storagectl(INVOCATION* inv) {
  if (inv->args.size() < 2) {
    print_syntax_error("Not enough parameters", &inv->out);
    return;
  }
  PARSED_ARGS p;
  // The VM is at index 1, so the options start at index 2.
  if (!parse_args(inv, 2, "storagectl", &p)) return;
  if (!p.has("--name")) {
    print_syntax_error("Storage controller name not specified", &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, inv->args[1], kFile);
    // The null test must come first, since the later checks dereference vm.
    if (!vm || refuse_if_locked(inv, *vm, kFile) ||
        refuse_unless_mutable(inv, *vm, false,
                              "AddStorageController(Bstr(pszCtl).raw(), "
                              "StorageBus_IDE, ctl.asOutParam())",
                              kFile)) {
      return false;
    }
    return change_controller(inv, vm, p);
  });
}

void cmd_storageattach(INVOCATION* inv) {
  if (inv->args.size() < 2) {
    print_syntax_error("Not enough parameters", &inv->out);
    return;
  }
  PARSED_ARGS p;
  if (!parse_args(inv, 2, "storageattach", &p)) return;
  if (!p.has("--storagectl")) {
    print_syntax_error("Storage controller name not specified", &inv->out);
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, inv->args[1], kFile);
    if (!vm || refuse_if_locked(inv, *vm, kFile) ||
        refuse_unless_mutable(inv, *vm, false,
                              "AttachDevice(Bstr(pszCtl).raw(), port, device, "
                              "DeviceType_HardDisk, pMedium2Mount)",
                              kFile)) {
      return false;
    }
    // attach gets the whole registry as well as the VM, because opening a medium and changing its
    // UUID reach beyond this one machine.
    return attach(inv, reg, vm, p);
  });
}

}  // namespace vboxsim
