// snapshot take, list, delete, restore and restorecurrent.
#include <signal.h>

#include <functional>
#include <memory>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/language.h"
#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_info.h"

namespace vboxsim {

namespace {

// Takes, lists, deletes and restores snapshots, keeping the registry's snapshot tree in step with
// what the VM's backend stores. Each change asks the backend first, through backend_keeps, and
// records the new tree after it agrees. Delete, restore and list run inside a single with_registry
// call. Taking a snapshot uses two, one to mark the VM as busy and one to record the outcome, with
// the signal, the delay and the backend's work between them. The tree is a flat list whose entries
// name their parent, and current_snapshot marks where the next one attaches.
const char kFile[] = "VBoxManageSnapshot.cpp";

void no_snapshots(INVOCATION* inv) {
  inv->out.out(
      localized(inv->config, "This machine does not have any snapshots") +
      "\n");
  // The message goes out as plain text and not through print_com_error, so the failing status is
  // set by hand.
  inv->out.status = 1;
}

void snapshot_not_found(INVOCATION* inv, const std::string& name) {
  COM_ERROR e;
  e.messages.push_back("Could not find a snapshot named '" + name + "'");
  e.code = kObjectNotFound;
  e.component = "SessionMachine";
  e.interface = "IMachine";
  e.context = "FindSnapshot(Bstr(a->argv[2]).raw(), pSnapshot.asOutParam())";
  e.file = kFile;
  print_com_error(version_of(inv), e, &inv->out);
}

// A failure of what the backend keeps for the snapshot, as a failed
// progress reports it; the registry stays as it was.
void snapshot_failed(INVOCATION* inv, const std::string& message,
                     const std::string& detail) {
  COM_ERROR e;
  e.messages.push_back(message + " (" + detail + ")");
  e.code = {"VBOX_E_IPRT_ERROR", 0x80bb0005u};
  e.component = "SessionMachine";
  e.interface = "IMachine";
  e.callee = false;
  e.context = "RTEXITCODE handleSnapshot(HandlerArg *)";
  e.file = kFile;
  print_com_error(version_of(inv), e, &inv->out);
}

// Runs a backend's snapshot hook for `vm`; false after printing why not.
bool backend_keeps(
    INVOCATION* inv, const VM_RECORD& vm, const std::string& message,
    const std::function<int(GUEST_BACKEND*, std::string*)>& hook) {
  // The VM's own backend name wins over the configured one; the message below makes the same
  // choice, so it names the backend that was looked for.
  std::unique_ptr<GUEST_BACKEND> guest =
      backend_of(vm, inv->config.settings.backend);
  // This text is prepared in advance for the case where no backend object comes back. A hook gets
  // the same string to write its own reason into.
  std::string error =
      "no backend '" +
      (vm.backend.empty() ? inv->config.settings.backend : vm.backend) + "'";
  // A hook reports success with 0.
  if (guest && hook(guest.get(), &error) == 0) return true;
  snapshot_failed(inv, message, error);
  return false;
}

// Prints the children of parent depth first, indenting each level by three more spaces. The first
// call passes an empty parent, which matches the root snapshots. A snapshot whose parent is not in
// the list would never be reached, which is why delete_snapshot hands children on to their
// grandparent.
void list_tree(const SIM_VERSION& v, const VM_RECORD& vm,
               const std::string& parent, const std::string& indent,
               std::string* t) {
  for (const auto& s : vm.snapshots) {
    if (s.parent_uuid != parent) continue;
    *t += "   " + indent + "Name: " + s.name + " (UUID: " + s.uuid + ")" +
          (s.uuid == vm.current_snapshot ? " *" : "") + "\n";
    if (!s.description.empty()) {
      // 7.1 puts a one-line description on the same line.
      if (version_at_least(v, 7, 1, 0) &&
          s.description.find('\n') == std::string::npos) {
        *t += "   " + indent + "Description: " + s.description + "\n";
      } else {
        *t += "   " + indent + "Description:\n" + s.description + "\n";
      }
    }
    list_tree(v, vm, s.uuid, indent + "   ", t);
  }
}

// The state while a snapshot of a `before` VM is taken. 5.0 and later take
// it "live" only when asked; otherwise the VM is paused for it ("online").
// 4.3 shows a paused VM "saving".
std::string snapshot_state(const SIM_VERSION& v, const std::string& before,
                           bool live) {
  // Before 5.0 the --live option makes no difference: a running VM shows "livesnapshotting" with
  // or without it.
  if (!version_at_least(v, 5, 0, 0)) {
    return before == "paused" ? "saving" : "livesnapshotting";
  }
  // From 5.0 on, a running VM with --live shows "livesnapshotting". A running VM without it shows
  // "onlinesnapshotting", and so does a paused VM in either case.
  return before == "running" && live ? "livesnapshotting"
                                     : "onlinesnapshotting";
}

// The first registry call copies what is needed later, because the VM_RECORD pointer is used only
// inside its callback. The second call finds the VM again by UUID, which also works if it was
// renamed in between.
void take(INVOCATION* inv, const std::string& vm_name, const PARSED_ARGS& p) {
  if (p.positional.size() != 1) {
    print_syntax_error("Missing snapshot name", &inv->out);
    return;
  }
  std::string uuid, before;
  int vm_pid = 0;
  bool live_vm = false;
  REGISTRY taken_of;  // the registry as the take found it
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, vm_name, kFile);
    if (!vm) return false;
    // The copy is made before the state is changed below, so the backend sees the VM as it was and
    // not as "onlinesnapshotting".
    taken_of = *reg;
    uuid = vm->uuid;
    before = vm->state;
    vm_pid = vm->vm_pid;
    live_vm = vm->state == "running" || vm->state == "paused";
    // A VM that is neither running nor paused shows no intermediate state, so there is nothing to
    // record yet.
    if (!live_vm) return false;
    vm->state = snapshot_state(version_of(inv), before, p.has("--live"));
    vm->taking_snapshot = true;
    vm->state_time = now_seconds();
    return true;
  });
  // The UUID is filled in only after a successful lookup, so an empty one means there is no VM to
  // work on.
  if (uuid.empty()) return;
  if (live_vm) {
    // The guard matters because kill with pid 0 would signal the caller's whole process group. The
    // signal follows the registry update, so the new state has already been set when it arrives.
    if (vm_pid > 0) kill(vm_pid, SIGUSR1);
    sleep_for(inv->config.settings.snapshot_delay);
  }
  std::string snap_uuid = new_uuid();
  // The lookup cannot fail: the UUID was read from the very registry that was copied.
  const VM_RECORD& found = *find_vm(&taken_of, uuid);
  bool kept = backend_keeps(inv, found, "Snapshot creation failed",
                            [&](GUEST_BACKEND* guest, std::string* error) {
                              return guest->take_snapshot(
                                  taken_of, found, snap_uuid, live_vm, error);
                            });
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = find_vm(reg, uuid);
    if (!vm) return false;
    // On failure just the temporary marks are undone and no snapshot is added.
    if (!kept) {
      // The old state comes back only while the flag is still set. If it was cleared in the
      // meantime, the state found now is left alone.
      if (live_vm && vm->taking_snapshot) {
        vm->state = before;
        vm->state_time = now_seconds();
      }
      vm->taking_snapshot = false;
      return true;
    }
    SNAPSHOT s;
    s.uuid = snap_uuid;
    s.name = p.positional[0];
    s.description = p.get("--description");
    // The new snapshot hangs below the current one and then becomes current itself. With A
    // current, taking B gives B the parent A, and the next snapshot gets the parent B.
    s.parent_uuid = vm->current_snapshot;
    s.time_taken = now_seconds();
    // restore reads this flag to choose between "saved" and "poweroff", so a snapshot of a saved
    // VM counts as online too.
    s.online = live_vm || before == "saved";
    vm->snapshots.push_back(s);
    vm->current_snapshot = s.uuid;
    if (live_vm && vm->taking_snapshot) {
      vm->state = before;
      vm->state_time = now_seconds();
    }
    vm->taking_snapshot = false;
    return true;
  });
  // The process is signalled once more after the second update, whether or not the backend kept
  // the snapshot.
  if (vm_pid > 0) kill(vm_pid, SIGUSR1);
  if (!kept) return;
  print_progress(&inv->out);
  inv->out.out("Snapshot taken. UUID: " + snap_uuid + "\n");
}

// Removes one snapshot and closes the gap in the tree. The edit is made on a copy of the VM and
// replaces the original only after the backend has agreed, so a failure leaves the record
// untouched.
bool delete_snapshot(INVOCATION* inv, const REGISTRY& reg, VM_RECORD* vm,
                     const std::string& which) {
  SNAPSHOT* s = find_snapshot(vm, which);
  if (!s) {
    snapshot_not_found(inv, which);
    return false;
  }
  // The line comes before the call (from 5.2), so a refusal shows it too.
  bool line_first = version_at_least(version_of(inv), 5, 2, 0);
  if (line_first) {
    inv->out.out("Deleting snapshot '" + s->name + "' (" + s->uuid + ")\n");
  }
  size_t children = 0;
  for (const auto& other : vm->snapshots) {
    if (other.parent_uuid == s->uuid) ++children;
  }
  // One child is allowed, unless the snapshot is also the current one. In a chain A, B, C with C
  // current, B can be deleted; with B current it is refused.
  if (children > 1 || (children == 1 && vm->current_snapshot == s->uuid)) {
    COM_ERROR e;
    std::string head =
        "Snapshot '" + s->name + "' of the machine '" + vm->name + "'";
    e.messages.push_back(
        children > 1
            ? head + fmt(" cannot be deleted, because it has %zu child "
                         "snapshots, which is more than the one snapshot "
                         "allowed for deletion",
                         children)
            : head +
                  " cannot be deleted, because it is the current snapshot "
                  "and has one child snapshot");
    e.code = kInvalidObjectState;
    e.component = "SessionMachine";
    e.interface = "IMachine";
    e.context = "DeleteSnapshot(bstrSnapGuid.raw(), pProgress.asOutParam())";
    e.file = kFile;
    print_com_error(version_of(inv), e, &inv->out);
    return false;
  }
  // The copy keeps the name and UUID for use after the record has been replaced, when s can no
  // longer be relied on.
  SNAPSHOT gone = *s;
  VM_RECORD after = *vm;
  // Children move up to the deleted snapshot's parent: removing B from A, B, C leaves C with the
  // parent A. If the root goes, its child takes over the empty parent and becomes the root.
  for (auto& other : after.snapshots) {
    if (other.parent_uuid == gone.uuid) other.parent_uuid = gone.parent_uuid;
  }
  if (after.current_snapshot == gone.uuid)
    after.current_snapshot = gone.parent_uuid;
  // s points into the original list, so the index is computed there; the copy has the same order.
  after.snapshots.erase(after.snapshots.begin() + (s - &vm->snapshots[0]));
  if (!backend_keeps(inv, after, "Snapshot deletion failed",
                     [&](GUEST_BACKEND* guest, std::string* error) {
                       return guest->delete_snapshot(reg, after, gone.uuid,
                                                     error);
                     })) {
    return false;
  }
  *vm = after;
  print_progress(&inv->out);
  if (!line_first) {
    inv->out.out("Deleting snapshot '" + gone.name + "' (" + gone.uuid + ")\n");
  }
  return true;
}

// An empty which means the current snapshot, as restorecurrent asks for; otherwise it identifies
// the snapshot to go back to. Without a current snapshot the first case reports that the machine
// has none.
bool restore(INVOCATION* inv, const REGISTRY& reg, VM_RECORD* vm,
             const std::string& which) {
  SNAPSHOT* s = which.empty() ? find_snapshot(vm, vm->current_snapshot)
                              : find_snapshot(vm, which);
  if (!s && which.empty()) {
    no_snapshots(inv);
    return false;
  }
  if (!s) {
    snapshot_not_found(inv, which);
    return false;
  }
  // Restoring replaces the machine's present state, so it is refused while a session holds the VM.
  if (state_has_session(vm->state)) {
    COM_ERROR e;
    std::string label = vm->state;
    // The message shows the state capitalised, for example "Running" for "running".
    label[0] = static_cast<char>(toupper(label[0]));
    e.messages.push_back(
        "Cannot delete the current state of the running "
        "machine (machine state: " +
        label + ")");
    e.code = kInvalidVmState;
    e.component = "SessionMachine";
    e.interface = "IMachine";
    e.context = "RestoreSnapshot(pSnapshot, pProgress.asOutParam())";
    e.file = kFile;
    print_com_error(version_of(inv), e, &inv->out);
    return false;
  }
  if (!backend_keeps(inv, *vm, "Snapshot restore failed",
                     [&](GUEST_BACKEND* guest, std::string* error) {
                       return guest->restore_snapshot(reg, *vm, s->uuid, error);
                     })) {
    return false;
  }
  if (version_at_least(version_of(inv), 7, 0, 0)) {
    inv->out.out("Restoring snapshot '" + s->name + "' (" + s->uuid + ")\n");
  } else {
    inv->out.out("Restoring snapshot " + s->uuid + "\n");
  }
  print_progress(&inv->out);
  // The restored snapshot becomes the parent of the next one taken, which is how the tree gets
  // branches.
  vm->current_snapshot = s->uuid;
  vm->state = s->online ? "saved" : "poweroff";
  vm->state_time = now_seconds();
  return true;
}

}  // namespace

void cmd_snapshot(INVOCATION* inv) {
  if (inv->args.size() < 3) {
    print_syntax_error("Not enough parameters", &inv->out);
    return;
  }
  const std::string vm_name = inv->args[1];
  const std::string action = inv->args[2];
  PARSED_ARGS p;
  // Taking is handled before the shared with_registry call below, because it makes its own two
  // calls with slow work between them.
  if (action == "take") {
    if (parse_args(inv, 3, "snapshot take", &p)) take(inv, vm_name, p);
    return;
  }
  if (!parse_args(inv, 3, action == "list" ? "snapshot list" : "snapshot",
                  &p)) {
    return;
  }
  with_registry([&](REGISTRY* reg) {
    VM_RECORD* vm = require_vm(inv, reg, vm_name, kFile);
    if (!vm) return false;
    if (action == "list") {
      if (vm->snapshots.empty()) {
        no_snapshots(inv);
        return false;
      }
      std::string t;
      if (p.has("--machinereadable")) {
        t = snapshot_listing(*vm);
      } else {
        list_tree(version_of(inv), *vm, "", "", &t);
      }
      inv->out.out(t);
      return false;
    }
    if (action == "delete" && p.positional.size() == 1) {
      return delete_snapshot(inv, *reg, vm, p.positional[0]);
    }
    if (action == "restorecurrent" && p.positional.empty()) {
      return restore(inv, *reg, vm, "");
    }
    if (action == "restore" && p.positional.size() == 1) {
      return restore(inv, *reg, vm, p.positional[0]);
    }
    // A known action with the wrong number of names also lands here, such as delete without a
    // snapshot.
    print_syntax_error("Invalid parameter '" + action + "'", &inv->out);
    return false;
  });
}

}  // namespace vboxsim
