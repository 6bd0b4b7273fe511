/*
 * Turns one machine's registry record into the text that showvminfo prints, without changing the
 * record. The machine-readable listing is one long string built top to bottom: plain settings
 * first, then storage, network, remote desktop and shared folders, with the snapshot tree last.
 * Line order, quoting and the presence of some keys depend on the imitated version, so each
 * version check belongs to the place where it stands. Settings that the record lacks are printed
 * with a default. The storage part also needs the registry, because an attachment holds just a
 * medium's uuid and the path has to be looked up there.
 */
#include "tools/vboxsim/vm_info.h"

#include <algorithm>

#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

// Text values go through q, which adds the double quotes, and bare values such as numbers go
// through n. Both end the line themselves, so their results can be joined with + in any number.
std::string q(const std::string& key, const std::string& value) {
  return key + "=\"" + value + "\"\n";
}

std::string n(const std::string& key, const std::string& value) {
  return key + "=" + value + "\n";
}

// Snapshot keys: the root is "SnapshotName", its children "SnapshotName-1",
// "SnapshotName-2", their children "SnapshotName-1-1" and so on; the
// current one's keys follow its own.
void snapshot_keys(const VM_RECORD& vm, const std::string& parent,
                   const std::string& suffix, std::string* t) {
  // Counts the children of this parent alone, so numbering starts again at 1 on each level and
  // follows the order of vm.snapshots.
  int index = 0;
  for (const auto& s : vm.snapshots) {
    if (s.parent_uuid != parent) continue;
    ++index;
    // The first root keeps the empty suffix. Its first child then gets "" + "-1", its second "-2",
    // and the first child of "-1" gets "-1-1".
    std::string sfx =
        parent.empty() && index == 1 ? suffix : suffix + fmt("-%d", index);
    *t += q("SnapshotName" + sfx, s.name);
    *t += q("SnapshotUUID" + sfx, s.uuid);
    if (!s.description.empty())
      *t += q("SnapshotDescription" + sfx, s.description);
    // The node key holds the name of another key, for example "SnapshotName-1-1", so a reader can
    // find the current snapshot in the tree even when two snapshots share a name.
    if (s.uuid == vm.current_snapshot) {
      *t += q("CurrentSnapshotName", s.name);
      *t += q("CurrentSnapshotUUID", s.uuid);
      *t += q("CurrentSnapshotNode", "SnapshotName" + sfx);
    }
    // Going down at once puts a whole branch before the next sibling. This relies on each snapshot
    // having a non-empty uuid of its own, because an empty parent means the root level.
    snapshot_keys(vm, s.uuid, sfx, t);
  }
}

// Finds what sits in one slot, or null for a free one. The pointer leads into vm.attachments and
// holds as long as that vector is left alone.
const ATTACHMENT* attachment_at(const VM_RECORD& vm, const std::string& ctl,
                                int port, int device) {
  for (const auto& a : vm.attachments) {
    if (a.controller == ctl && a.port == port && a.device == device) return &a;
  }
  return nullptr;
}

// Works in two passes: first the properties of the controllers, keyed by their index, then the
// slots, keyed by controller name, port and device. The slot keys carry their own quotes, which is
// why they are not built with q.
std::string storage_keys(const SIM_VERSION& config_version, const REGISTRY& reg,
                         const VM_RECORD& vm) {
  std::string t;
  for (size_t i = 0; i < vm.controllers.size(); ++i) {
    const CONTROLLER& c = vm.controllers[i];
    // The most ports the bus can have, as opposed to port_count below, which is what this
    // controller has and what bounds the slot loop.
    int max_ports = c.bus == "ide" ? 2 : c.bus == "floppy" ? 1 : 30;
    t += q(fmt("storagecontrollername%zu", i), c.name);
    t += q(fmt("storagecontrollertype%zu", i), c.model);
    t += q(fmt("storagecontrollerinstance%zu", i), "0");
    t += q(fmt("storagecontrollermaxportcount%zu", i), fmt("%d", max_ports));
    t += q(fmt("storagecontrollerportcount%zu", i), fmt("%d", c.port_count));
    t += q(fmt("storagecontrollerbootable%zu", i), c.bootable);
  }
  // 7.0 lists each port of every controller and a few flags of each
  // attachment.
  bool v7 = version_at_least(config_version, 7, 0, 0);
  for (const auto& c : vm.controllers) {
    // IDE and floppy list every slot; the others only the used ones.
    bool two_devices = c.bus == "ide" || c.bus == "floppy";
    bool every_slot = two_devices || v7;
    // An IDE controller with two ports therefore yields the slots 0-0, 0-1, 1-0 and 1-1, while a
    // SATA one with two ports yields 0-0 and 1-0.
    int devices = two_devices ? 2 : 1;
    for (int port = 0; port < c.port_count; ++port) {
      for (int dev = 0; dev < devices; ++dev) {
        const ATTACHMENT* a = attachment_at(vm, c.name, port, dev);
        std::string key = "\"" + c.name + fmt("-%d-%d", port, dev) + "\"";
        if (!a) {
          if (every_slot) t += key + "=\"none\"\n";
          continue;
        }
        // Stays null when the attachment's uuid is not among the registry's media. Such a slot is
        // in use but has nothing in it, and reads "emptydrive" instead of "none".
        const MEDIUM_RECORD* m = nullptr;
        for (const auto& med : reg.media) {
          if (med.uuid == a->medium_uuid) m = &med;
        }
        t += key + "=\"" + (m ? m->path : "emptydrive") + "\"\n";
        // Puts the flag's name between controller and slot: for controller "IDE", port 1, device
        // 0, the name IsEjected gives "IDE-IsEjected-1-0"="off".
        auto flag = [&](const char* name) {
          t += "\"" + c.name + fmt("-%s-%d-%d", name, port, dev) +
               "\"=\"off\"\n";
        };
        if (m) {
          t += "\"" + c.name + fmt("-ImageUUID-%d-%d", port, dev) + "\"=\"" +
               m->uuid + "\"\n";
        }
        if (!v7) continue;
        // An empty DVD drive gets IsEjected alone; one with a medium gets tempeject, IsEjected,
        // nonrotational and discard, in that order.
        if (a->type == "dvddrive") {
          if (m) flag("tempeject");
          flag("IsEjected");
        }
        if (m) {
          flag("nonrotational");
          flag("discard");
        }
      }
    }
  }
  return t;
}

}  // namespace

std::string os_description(const SIM_VERSION& v, const std::string& id) {
  static const char* const names[][2] = {
      {"Other", "Other/Unknown"},  {"Linux26", "Linux 2.6 / 3.x / 4.x"},
      {"Linux", "Other Linux"},    {"Ubuntu", "Ubuntu"},
      {"Debian", "Debian"},        {"Fedora", "Fedora"},
      {"RedHat", "Red Hat"},       {"ArchLinux", "Arch Linux"},
      {"Oracle", "Oracle Linux"},  {"OpenSUSE", "openSUSE"},
      {"Gentoo", "Gentoo"},        {"Windows7", "Windows 7"},
      {"Windows10", "Windows 10"}, {"FreeBSD", "FreeBSD"},
  };
  bool is64 = ends_with(id, "_64");
  std::string base = is64 ? id.substr(0, id.size() - 3) : id;
  std::string desc;
  for (const auto& nm : names) {
    if (base == nm[0]) desc = nm[1];
  }
  if (desc.empty()) return id;
  if (!version_at_least(v, 4, 2, 0)) return id;
  // Has to come before the word size is added, so that the result reads "Linux 2.6 / 3.x / 4.x /
  // 5.x (64-bit)".
  if (base == "Linux26" && version_at_least(v, 6, 0, 0)) desc += " / 5.x";
  // Plain "Other" never names a word size, while "Other_64" goes on and gets one.
  if (base == "Other" && !is64) return desc;
  // Before 5.0 a 32-bit guest is shown by the lack of a suffix.
  if (!version_at_least(v, 5, 0, 0)) return is64 ? desc + " (64 bit)" : desc;
  return desc + (is64 ? " (64-bit)" : " (32-bit)");
}

std::string bandwidth_group_line(const SIM_VERSION& v, size_t index,
                                 const BANDWIDTH_GROUP& g) {
  const bool quoted = version_at_least(v, 7, 0, 0);
  // Group 0 named "Lim", of type network with a limit of 1000, gives
  // BandwidthGroup0="Lim",Network,1000 from 7.0. Any type other than "network" is printed as Disk.
  return fmt("BandwidthGroup%zu=%s%s%s,%s,%lld\n", index, quoted ? "\"" : "",
             g.name.c_str(), quoted ? "\"" : "",
             g.type == "network" ? "Network" : "Disk",
             static_cast<long long>(g.limit_bytes));
}

// Appends the keys in a fixed order, each either from the record or as a constant for things the
// simulation does not vary. When adding a key, put it where the imitated version prints it and
// guard it with the version that brought it in.
std::string machine_readable_info(const SIM_VERSION& v, const REGISTRY& reg,
                                  const VM_RECORD& vm) {
  auto s = [&vm](const std::string& key, const std::string& fallback) {
    return setting(vm, key, fallback);
  };
  std::string dir = dir_name(vm.settings_file);
  // Decides below whether the keys that describe a running session are printed.
  bool live = state_has_session(vm.state);
  std::string t = q("name", vm.name);
  // Printed for 7.0.x alone. It has a colon and blanks instead of an equals sign, so a reader of
  // this listing must cope with a line that is not key=value.
  if (v.major == 7 && v.minor == 0) t += "Encryption:     disabled\n";
  if (version_at_least(v, 4, 2, 0)) t += q("groups", "/");
  t += q("ostype", os_description(v, vm.ostype));
  t += q("UUID", vm.uuid);
  t += q("CfgFile", vm.settings_file);
  t += q("SnapFldr", dir + "/Snapshots");
  t += q("LogFldr", dir + "/Logs");
  t += q("hardwareuuid", vm.uuid);
  t += n("memory", s("memory", "128"));
  t += q("pagefusion", s("pagefusion", "off"));
  t += n("vram", s("vram", "8"));
  t += n("cpuexecutioncap", s("cpuexecutioncap", "100"));
  t += q("hpet", s("hpet", "off"));
  if (version_at_least(v, 6, 0, 0)) t += q("cpu-profile", "host");
  t += q("chipset", s("chipset", "piix3"));
  t += q("firmware", s("firmware", "BIOS"));
  t += n("cpus", s("cpus", "1"));
  t += q("pae", s("pae", "on"));
  t += q("longmode", s("longmode", "off"));
  if (version_at_least(v, 5, 2, 0)) {
    t += q("triplefaultreset", "off") + q("apic", "on") + q("x2apic", "on");
  }
  if (version_at_least(v, 6, 0, 0)) t += q("nested-hw-virt", "off");
  t += n("cpuid-portability-level", "0");
  t += q("bootmenu", "messageandmenu");
  for (int i = 1; i <= 4; ++i) {
    t += q(fmt("boot%d", i), s(fmt("boot%d", i), "none"));
  }
  t += q("acpi", s("acpi", "on")) + q("ioapic", s("ioapic", "on"));
  if (version_at_least(v, 5, 2, 0)) t += q("biosapic", "apic");
  t += n("biossystemtimeoffset", "0");
  t += q("rtcuseutc", s("rtcuseutc", "off"));
  t += q("hwvirtex", s("hwvirtex", "on"));
  t += q("nestedpaging", s("nestedpaging", "on"));
  t += q("largepages", s("largepages", "on"));
  t += q("vtxvpid", s("vtxvpid", "on")) + q("vtxux", s("vtxux", "on"));
  if (version_at_least(v, 5, 0, 0)) {
    t += q("paravirtprovider", s("paravirtprovider", "default"));
  }
  if (version_at_least(v, 5, 2, 0)) t += q("effparavirtprovider", "kvm");
  t += q("VMState", vm.state);
  t += q("VMStateChangeTime", iso_time(vm.state_time, false, true));
  // Without a saved state the key is left out altogether, not printed empty.
  if (vm_state_has_saved_state(vm.state)) {
    t += q("VMStateFile", saved_state_file(vm));
  }
  if (version_at_least(v, 6, 1, 0)) {
    t += q("graphicscontroller", s("graphicscontroller", "vboxvga"));
  }
  t += n("monitorcount", "1");
  t += q("accelerate3d", "off") + q("accelerate2dvideo", "off");
  t += q("teleporterenabled", "off") + n("teleporterport", "0");
  t += q("teleporteraddress", "") + q("teleporterpassword", "");
  t += q("tracing-enabled", "off") + q("tracing-allow-vm-access", "off");
  t += q("tracing-config", "");
  t += q("autostart-enabled", "off") + n("autostart-delay", "0");
  t += q("defaultfrontend", "");
  t += storage_keys(v, reg, vm);
  // Kept in a variable because the mode also decides which attachment key comes before the card
  // and whether the NAT block follows it.
  std::string nic = s("nic1", "nat");
  // The card's attachment comes first: its NAT network or bridged host
  // interface.
  if (nic == "nat") t += q("natnet1", "nat");
  if (nic == "bridged") t += q("bridgeadapter1", s("bridgeadapter1", ""));
  t += q("macaddress1", s("macaddress1", "080027000001"));
  t += q("cableconnected1", s("cableconnected1", "on"));
  t += q("nic1", nic);
  t += q("nictype1", s("nictype1", "82540EM"));
  t += q("nicspeed1", s("nicspeed1", "0"));
  std::string group = s("nicbandwidthgroup1", "");
  if (!group.empty()) t += q("nicbandwidthgroup1", group);
  if (nic == "nat") {
    t += q("mtu", "0") + q("sockSnd", "64") + q("sockRcv", "64");
    t += q("tcpWndSnd", "64") + q("tcpWndRcv", "64");
    // The NAT engine keeps its rules by name.
    std::vector<std::string> rules = vm.forwards;
    // Sorts a copy, as the record is const. The key is the text before the first comma, so
    // "ssh,tcp,,2222,,22" sorts as "ssh"; a rule without a comma is compared whole.
    std::sort(rules.begin(), rules.end(),
              [](const std::string& a, const std::string& b) {
                return a.substr(0, a.find(',')) < b.substr(0, b.find(','));
              });
    // The number is the place in the sorted list, so adding a rule can renumber the ones after it.
    // Identify a rule by its name, not by this index.
    for (size_t i = 0; i < rules.size(); ++i) {
      t += q(fmt("Forwarding(%zu)", i), rules[i]);
    }
  }
  for (int i = 2; i <= 8; ++i) t += q(fmt("nic%d", i), "none");
  t += q("hidpointing", "ps2mouse") + q("hidkeyboard", "ps2kbd");
  t += q("uart1", s("uart1", "off")) + q("uart2", s("uart2", "off"));
  t += q("lpt1", s("lpt1", "off")) + q("lpt2", s("lpt2", "off"));
  t += q("audio", s("audio", "default"));
  t += q("clipboard", s("clipboard", "disabled"));
  t += q("draganddrop", s("draganddrop", "disabled"));
  if (live) {
    t += q("SessionName",
           vm.session_type.empty() ? "headless" : vm.session_type);
    t += "VideoMode=\"720,400,0\"@0,0 1\n";
  }
  t += q("vrde", s("vrde", "off"));
  if (s("vrde", "off") == "on") {
    // The port in use is always given as -1; the configured port or ports appear in the next key,
    // vrdeports, which is filled from the setting "vrdeport".
    t += n("vrdeport", "-1");
    t += q("vrdeports", s("vrdeport", "3389"));
    t += q("vrdeaddress", s("vrdeaddress", "0.0.0.0"));
    t += q("vrdeauthtype", s("vrdeauthtype", "null"));
    t += q("vrdemulticon", "off") + q("vrdereusecon", "off");
    t += q("vrdevideochannel", "off");
    // These settings are stored under their full listing key, brackets included, so they can be
    // copied out as they are.
    for (const auto& kv : vm.settings) {
      if (starts_with(kv.first, "vrdeproperty[")) t += q(kv.first, kv.second);
    }
  }
  t += q("usb", s("usb", "off")) + q("ehci", s("usbehci", "off"));
  t += q("xhci", s("usbxhci", "off"));
  // 7.0 lists the bandwidth groups right after the USB controllers.
  bool groups_first = version_at_least(v, 7, 0, 0);
  // Built once here and added at one of two places: now from 7.0 on, or after the shared folders
  // and remote-desktop client keys in older versions.
  std::string groups;
  for (size_t i = 0; i < vm.bandwidth_groups.size(); ++i) {
    groups += bandwidth_group_line(v, i, vm.bandwidth_groups[i]);
  }
  if (groups_first) t += groups;
  // Permanent and transient folders are numbered apart. A machine folder, a transient one and
  // another machine folder get MachineMapping1, TransientMapping1 and MachineMapping2.
  int machine = 0, transient = 0;
  for (const auto& f : vm.shared_folders) {
    std::string kind = f.transient ? "Transient" : "Machine";
    int index = f.transient ? ++transient : ++machine;
    t += q(fmt("SharedFolderName%sMapping%d", kind.c_str(), index), f.name);
    t +=
        q(fmt("SharedFolderPath%sMapping%d", kind.c_str(), index), f.host_path);
  }
  if (live) t += q("VRDEActiveConnection", "off") + n("VRDEClients", "0");
  if (!groups_first) t += groups;
  if (!vm.description.empty()) t += q("description", vm.description);
  t += n("GuestMemoryBalloon", "0");
  t += snapshot_listing(vm);
  return t;
}

// A path recorded under "statefile" wins. Otherwise the name is derived from state_time, so the
// result stays the same just as long as the machine's state time does.
std::string saved_state_file(const VM_RECORD& vm) {
  auto kept = vm.settings.find("statefile");
  if (kept != vm.settings.end()) return kept->second;
  // The name VirtualBox gives a state it saves: the time, in the
  // machine's snapshot folder.
  std::string when = iso_time(vm.state_time, true);
  // Colons and dots become dashes, so a time part such as 10:20:30.5 turns into 10-20-30-5 before
  // the ".sav" ending is added.
  for (char& c : when) {
    if (c == ':' || c == '.') c = '-';
  }
  return dir_name(vm.settings_file) + "/Snapshots/" + when + ".sav";
}

std::string snapshot_listing(const VM_RECORD& vm) {
  std::string t;
  // An empty parent selects the root and an empty suffix gives it the bare key names. A machine
  // without snapshots yields an empty string.
  snapshot_keys(vm, "", "", &t);
  return t;
}

std::string human_info(const SIM_VERSION& v, const REGISTRY& reg,
                       const VM_RECORD& vm) {
  (void)reg;
  // The width of the label column. With 16, "Name:" is padded by eleven blanks and one more
  // separates it from the value; a label longer than the column is kept whole.
  int width = version_at_least(v, 6, 1, 0) ? 28 : 16;
  auto row = [width](const std::string& label, const std::string& value) {
    std::string l = label;
    if (static_cast<int>(l.size()) < width) l.resize(width, ' ');
    return l + " " + value + "\n";
  };
  std::string t;
  t += row("Name:", vm.name);
  t += row("Groups:", "/");
  t += row("Guest OS:", os_description(v, vm.ostype));
  t += row("UUID:", vm.uuid);
  t += row("Config file:", vm.settings_file);
  t += row("Memory size", setting(vm, "memory", "128") + "MB");
  t += row("Number of CPUs:", setting(vm, "cpus", "1"));
  t += row("State:", vm_state_display_name(vm.state) + " (since " +
                         iso_time(vm.state_time, false, true) + ")");
  return t;
}

}  // namespace vboxsim
