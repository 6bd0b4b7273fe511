/*
 * Turns facts about the real host and the configured VirtualBox version into the text of the
 * host-level answers. read_host_facts collects what hostinfo_text prints; the other text functions
 * work from the configuration, and bridgedifs_text also reads the live network interfaces. Each
 * function returns its text and prints nothing, so the caller decides where it goes. Version
 * checks choose the rows and wording, and host rules, which count as set when their value is not
 * empty, replace or suppress parts. Labels go to localized with their padding, because the spacing
 * is part of the translation key.
 */
#include "tools/vboxsim/host_texts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "tools/vboxsim/language.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// Returns what follows the first colon on the first line that starts with `key`, trimmed, or ""
// when there is none. /proc/cpuinfo repeats its block for each processor, so this reads the first
// one. The key is only a prefix: "model name" matches "model name\t: X" and gives "X". A matching
// line without a colon does not end the search.
std::string cpuinfo_value(const std::string& cpuinfo, const std::string& key) {
  for (const auto& line : split_lines(cpuinfo)) {
    if (starts_with(line, key)) {
      size_t colon = line.find(':');
      if (colon != std::string::npos) return trim(line.substr(colon + 1));
    }
  }
  return "";
}

// The spaces put around both strings make this a whole-word test, also for the first and last
// flag. Without them "lm" would be found inside "lahf_lm", and long mode would be reported by
// mistake.
bool has_flag(const std::string& flags, const std::string& flag) {
  return (" " + flags + " ").find(" " + flag + " ") != std::string::npos;
}

// /proc/meminfo has the same "key: value" form, with amounts in kB. "MemTotal: 16384000 kB" gives
// the value "16384000 kB", which is cut at the space and divided by 1024 to give 16000; the
// division rounds down.
int64_t meminfo_mb(const std::string& meminfo, const std::string& key) {
  std::string v = cpuinfo_value(meminfo, key);
  return to_int64(trim(v.substr(0, v.find(' ')))) / 1024;
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// The interfaces `list bridgedifs` names: every one but loopback, once, in
// the system's order.
std::vector<std::string> bridged_names(const struct ifaddrs* list) {
  std::vector<std::string> names;
  // getifaddrs lists an interface once for each of its addresses, so one with a link-layer and an
  // IPv4 entry comes up twice. The set spots repeats while the vector keeps the order of first
  // appearance.
  std::set<std::string> seen;
  for (const struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (seen.insert(a->ifa_name).second) names.push_back(a->ifa_name);
  }
  return names;
}

}  // namespace

// Reads everything afresh on each call. The two /proc files are read whole once, and the values
// are then picked out of the text.
HOST_FACTS read_host_facts() {
  HOST_FACTS h;
  h.cpu_count = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
  h.cpu_online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  std::string cpuinfo, meminfo, osrel;
  read_file("/proc/cpuinfo", &cpuinfo);
  read_file("/proc/meminfo", &meminfo);
  std::string model = cpuinfo_value(cpuinfo, "model name");
  // Keeps the struct's "Unknown CPU" when the file has no such line, as on some architectures.
  if (!model.empty()) h.cpu_model = model;
  h.cpu_mhz = static_cast<int>(to_double(cpuinfo_value(cpuinfo, "cpu MHz")));
  // Without a "cpu cores" line the configured processor count stands in.
  h.core_count = static_cast<int>(
      to_int64(cpuinfo_value(cpuinfo, "cpu cores"), h.cpu_count));
  std::string flags = cpuinfo_value(cpuinfo, "flags");
  // Intel and AMD name the same abilities differently: vmx and ept on Intel, svm and npt on AMD.
  // Either name of a pair is enough.
  h.hw_virt = has_flag(flags, "vmx") || has_flag(flags, "svm");
  h.pae = has_flag(flags, "pae");
  h.long_mode = has_flag(flags, "lm");
  h.nested_paging = has_flag(flags, "ept") || has_flag(flags, "npt");
  h.memory_mb = meminfo_mb(meminfo, "MemTotal:");
  h.available_mb = meminfo_mb(meminfo, "MemAvailable:");
  struct utsname u;
  uname(&u);
  h.kernel = u.release;
  // Stands when os-release cannot be read or has no PRETTY_NAME line.
  std::string pretty = "Linux";
  if (read_file("/etc/os-release", &osrel)) {
    for (const auto& line : split_lines(osrel)) {
      if (starts_with(line, "PRETTY_NAME=")) {
        // "PRETTY_NAME=" is 12 characters long, so the value starts at index 12.
        pretty = line.substr(12);
        // Drops the first and last character of a quoted value. The size test comes first because
        // a lone quote would make size() - 2 wrap round to a huge length.
        if (pretty.size() >= 2 && pretty.front() == '"') {
          pretty = pretty.substr(1, pretty.size() - 2);
        }
      }
    }
  }
  h.os_version = pretty + " (GNU/Linux " + u.release + " " + u.machine + ")";
  return h;
}

// The rule's text replaces the whole banner. The newline is added here in both cases, so the rule
// should not carry one.
std::string version_text(const SIM_CONFIG& config) {
  std::string text = host_rule(config, "version_text");
  if (text.empty()) text = version_banner(config.settings.version);
  return text + "\n";
}

std::string hostinfo_text(const SIM_CONFIG& config, const HOST_FACTS& host) {
  const SIM_VERSION& v = config.settings.version;
  std::string t = "Host Information:\n\n";
  t += "Host time: " + iso_time(now_seconds(), true, true) + "\n";
  t += localized(config, "Processor online count: ") +
       fmt("%d\n", host.cpu_online);
  if (host_rule(config, "no_processor_count").empty()) {
    t += localized(config, "Processor count: ") + fmt("%d\n", host.cpu_count);
  }
  if (version_at_least(v, 5, 0, 0)) {
    t += fmt("Processor online core count: %d\n", host.core_count);
    t += fmt("Processor core count: %d\n", host.core_count);
    t += "Processor supports HW virtualization: " + yes_no(host.hw_virt) + "\n";
    t += "Processor supports PAE: " + yes_no(host.pae) + "\n";
    t += "Processor supports long mode: " + yes_no(host.long_mode) + "\n";
    t += "Processor supports nested paging: " + yes_no(host.nested_paging) +
         "\n";
  }
  if (version_at_least(v, 6, 1, 0)) {
    // No separate fact is read for this row; it repeats the hardware virtualization answer.
    t +=
        "Processor supports unrestricted guest: " + yes_no(host.hw_virt) + "\n";
    t += "Processor supports nested HW virtualization: no\n";
  }
  if (version_at_least(v, 7, 1, 0)) {
    t += "Processor supports virt. vmsave/vmload: no\n";
  }
  // Runs over the configured processors, not just those online. All of them show the same speed
  // and model, since HOST_FACTS holds one of each.
  for (int i = 0; i < host.cpu_count; ++i) {
    if (host.cpu_mhz > 0)
      t += fmt("Processor#%d speed: %d MHz\n", i, host.cpu_mhz);
    else
      t += fmt("Processor#%d speed: unknown\n", i);
    t += fmt("Processor#%d description: %s\n", i, host.cpu_model.c_str());
  }
  // int64_t is not long long on every platform, so the cast is what makes the argument fit %lld.
  t += fmt("Memory size: %lld MByte\n", static_cast<long long>(host.memory_mb));
  t += fmt("Memory available: %lld MByte\n",
           static_cast<long long>(host.available_mb));
  t += "Operating system: " + config.settings.host_os + "\n";
  t += "Operating system version: " + host.os_version + "\n";
  return t;
}

std::string extpacks_text(const SIM_CONFIG& config) {
  const SIM_VERSION& v = config.settings.version;
  const std::string count = localized(config, "Extension Packs: ");
  // With no pack installed the count line is the whole answer.
  if (!host_rule(config, "no_extpack").empty()) return count + "0\n";
  bool wide = version_at_least(v, 7, 0, 0);
  // Pads the label to the value column: 16 characters from 7.0 on, 14 before. resize would also
  // cut a longer label, so a new one must fit: "Why unusable:" has 13 characters, and "Crypto
  // Module:" with 14 is used only in the wide layout. The padding comes before localized because
  // the key is "Usable:" filled up to 16.
  auto row = [wide, &config](const char* label, const std::string& value) {
    std::string l = label;
    l.resize(wide ? 16 : 14, ' ');
    return localized(config, l) + value + "\n";
  };
  // The newest version is tested first, because version_at_least also holds for every later
  // release. 7.2.6 takes the first text, 7.1.0 the second, 6.1.0 the third and 6.0.0 the last.
  std::string desc =
      version_at_least(v, 7, 2, 6)
          ? "Oracle Cloud Infrastructure integration, PXE ROM."
      : version_at_least(v, 7, 0, 0)
          ? "Oracle Cloud Infrastructure integration, VirtualBox RDP, PXE ROM, "
            "Disk Encryption, full VM encryption."
      : version_at_least(v, 6, 1, 0)
          ? "Oracle Cloud Infrastructure integration, USB 2.0 and USB 3.0 "
            "Host Controller, Host Webcam, VirtualBox RDP, PXE ROM, Disk "
            "Encryption, NVMe."
          : "USB 2.0 and USB 3.0 Host Controller, Host Webcam, VirtualBox "
            "RDP, PXE ROM, Disk Encryption, NVMe.";
  std::string t = count + "1\n";
  // The " 0" fills the %s, giving "Pack no. 0:   " before the pack's name.
  t += localized(config, "Pack no.%s:   ", " 0") + extpack_name(v) + "\n";
  t += row("Version:", version_number(v));
  t += row("Revision:", fmt("%d", v.revision));
  t += row("Edition:", "");
  t += row("Description:", desc);
  t += row("VRDE Module:", extpack_has_vrdp(v) ? "VBoxVRDP" : "");
  if (wide)
    t += row("Crypto Module:", extpack_has_vrdp(v) ? "VBoxPuelCrypto" : "");
  // The older layout has a space after the word, kept here so that the output matches to the
  // character.
  t += row("Usable:", wide ? "true" : "true ");
  t += row("Why unusable:", "");
  return t;
}

// Prints one block for each name from bridged_names, merging all the address entries of that
// interface. The answer is empty when the no_bridged rule is set or the interfaces cannot be read.
std::string bridgedifs_text(const SIM_CONFIG& config) {
  if (!host_rule(config, "no_bridged").empty()) return "";
  const SIM_VERSION& v = config.settings.version;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::vector<std::string> names = bridged_names(list);
  // VirtualBox puts the interface of the default route first.
  std::string routes;
  read_file("/proc/net/route", &routes);
  // Only the first two columns matter: interface name and destination in hexadecimal, where
  // 00000000 marks a default route. The heading line has a word in the second column and so never
  // matches.
  for (const auto& line : split_lines(routes)) {
    std::vector<std::string> f;
    size_t at = 0;
    while (f.size() < 2 && at < line.size()) {
      size_t b = line.find_first_not_of(" \t", at);
      if (b == std::string::npos) break;
      size_t e = line.find_first_of(" \t", b);
      f.push_back(line.substr(b, e - b));
      // A field that runs to the end of the line leaves no separator to go on from, so the
      // position moves to the end and the loop stops.
      at = e == std::string::npos ? line.size() : e;
    }
    if (f.size() == 2 && f[1] == "00000000") {
      auto it = std::find(names.begin(), names.end(), f[0]);
      // Moves the one name to the front and keeps the order of the others: eth0, wlan0, eth1 with
      // the default route on wlan0 becomes wlan0, eth0, eth1. The break below makes the first
      // default route decide.
      if (it != names.end()) std::rotate(names.begin(), it, it + 1);
      break;
    }
  }
  std::string t;
  for (const auto& name : names) {
    // These values are printed when the interface has no IPv4 address or no six-byte hardware
    // address.
    std::string ip = "0.0.0.0", mask = "0.0.0.0", mac = "00:00:00:00:00:00";
    bool up = false;
    // Each entry holds only one address: AF_INET brings the IP and mask, AF_PACKET the MAC. The
    // whole list is walked to collect both, and with several IPv4 addresses the last one is shown.
    // Entries without an address are skipped before sa_family is read.
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_name || name != a->ifa_name || !a->ifa_addr) continue;
      up = up || (a->ifa_flags & IFF_UP);
      if (a->ifa_addr->sa_family == AF_INET) {
        char buf[64];
        inet_ntop(AF_INET,
                  &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf,
                  sizeof(buf));
        ip = buf;
        if (a->ifa_netmask) {
          inet_ntop(AF_INET,
                    &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr,
                    buf, sizeof(buf));
          mask = buf;
        }
      } else if (a->ifa_addr->sa_family == AF_PACKET) {
        auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
        // Other link types have hardware addresses of another length, which would not fit the
        // six-part format.
        if (ll->sll_halen == 6) {
          mac = fmt("%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                    ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3],
                    ll->sll_addr[4], ll->sll_addr[5]);
        }
      }
    }
    t += localized(config, "Name:            ") + name + "\n";
    // The MAC without its colons is exactly the 12 digits of a GUID's last group:
    // 52:54:00:12:34:56 becomes 525400123456. The first group comes from a hash of the interface
    // name, cut to 32 bits.
    std::string hex;
    for (char c : mac) {
      if (c != ':') hex += c;
    }
    t +=
        fmt("GUID:            %08x-0000-4000-8000-%s\n",
            static_cast<unsigned>(std::hash<std::string>()(name)), hex.c_str());
    t += "DHCP:            Disabled\n";
    t += "IPAddress:       " + ip + "\n";
    t += "NetworkMask:     " + mask + "\n";
    t += "IPV6Address:     \n";
    t += "IPV6NetworkMaskPrefixLength: 0\n";
    t += "HardwareAddress: " + mac + "\n";
    t += "MediumType:      Ethernet\n";
    if (version_at_least(v, 5, 2, 0)) t += "Wireless:        No\n";
    t += std::string("Status:          ") + (up ? "Up" : "Down") + "\n";
    // The second newline gives the empty line that separates the blocks.
    t += "VBoxNetworkName: HostInterfaceNetworking-" + name + "\n\n";
  }
  // Must come after the loop, which still reads addresses out of the list.
  freeifaddrs(list);
  return t;
}

// Uses the same rule and the same bridged_names filter as bridgedifs_text, so loopback is refused
// here as well and the two answers agree.
bool host_has_interface(const SIM_CONFIG& config, const std::string& name) {
  if (!host_rule(config, "no_bridged").empty()) return false;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::vector<std::string> names = bridged_names(list);
  // The names are copies, so the list can go before the search.
  freeifaddrs(list);
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string systemproperties_text(const SIM_CONFIG& config) {
  const SIM_VERSION& v = config.settings.version;
  // The rule empties the path only; the row itself is still printed.
  std::string iso = host_rule(config, "no_guest_additions").empty()
                        ? config.settings.guest_additions
                        : "";
  // Pads labels to 33 characters but leaves longer ones whole, unlike the row helper in
  // extpacks_text.
  auto row = [&config](const char* label, const std::string& value) {
    std::string l = label;
    if (l.size() < 33) l.resize(33, ' ');
    return localized(config, l) + value + "\n";
  };
  const char* home = getenv("HOME");
  std::string machines = std::string(home ? home : "/root") + "/VirtualBox VMs";
  std::string api = fmt("%d_%d", v.major, v.minor);
  std::string t;
  t += row("API version:", api);
  t += row("Minimum guest RAM size:", "4 Megabytes");
  t += row("Maximum guest RAM size:", "2097152 Megabytes");
  t += row("Minimum video RAM size:",
           version_at_least(v, 7, 0, 0) ? "0 Megabytes" : "1 Megabytes");
  t += row("Maximum video RAM size:", "256 Megabytes");
  t += row("Maximum guest monitor count:", "64");
  t += row("Minimum guest CPU count:", "1");
  t += row("Maximum guest CPU count:",
           version_at_least(v, 6, 0, 0) ? "64" : "32");
  t += row("Virtual disk limit (info):", "2199022206976 Bytes");
  // From 7.1 on these limits leave the general list, and some of them return in the platform
  // section at the end.
  if (!version_at_least(v, 7, 1, 0)) {
    t += row("Maximum Serial Port count:",
             version_at_least(v, 5, 1, 0) ? "4" : "2");
    t += row("Maximum Parallel Port count:", "2");
    t += row("Maximum Boot Position:", "4");
    // This label and the next are longer than 33 characters, so the lines are written out with
    // their own three-space gap.
    t += "Maximum PIIX3 Network Adapter count:   8\n";
    t += "Maximum ICH9 Network Adapter count:   36\n";
    t += row("Maximum PIIX3 IDE Controllers:", "1");
    t += row("Maximum IDE Port count:", "2");
    t += row("Maximum PIIX3 SATA Controllers:", "1");
    t += row("Maximum SATA Port count:", "30");
    // The label is exactly 33 characters long, which leaves no gap before the value.
    t += "Maximum PIIX3 Floppy Controllers:1\n";
    t += row("Maximum Floppy Port count:", "1");
    t += row("Maximum Devices per Floppy Port:", "2");
  }
  t += row("Default machine folder:", machines);
  if (version_at_least(v, 6, 0, 0)) t += row("Raw-mode Supported:", "no");
  t += row("Exclusive HW virtualization use:", "on");
  t += row("Default hard disk format:", "VDI");
  t += row("VRDE auth library:", "VBoxAuth");
  t += row("Webservice auth. library:", "VBoxAuth");
  t += row("Remote desktop ExtPack:",
           host_rule(config, "no_extpack").empty() ? extpack_name(v) : "");
  t += row("Log history count:", "3");
  t += row("Default frontend:", "");
  t += row("Autostart database path:", "");
  t += row("Default Guest Additions ISO:", iso);
  if (version_at_least(v, 7, 0, 0)) {
    t += row("Logging Level:", "all");
    t += row("Proxy Mode:", "System");
    t += row("Proxy URL:", "");
    t += row("User language:", "C");
  }
  if (version_at_least(v, 7, 1, 0)) {
    t += "Host platform properties:\n";
    t += "Maximum Serial Port count:              4\n";
    t += "Supported chipsets:                     PIIX3, ICH9\n";
    t += "PIIX3 chipset properties:\n";
    t += "Maximum PIIX3 Network Adapter count:   8\n";
    t += "Maximum PIIX3 Floppy Controllers:1\n\n";
    t += "Supported platform architectures: x86\n";
  }
  return t;
}

// Builds up to two independent warnings: one about the kernel module, chosen by the rule's value,
// and one about the user. `kernel` appears only in the texts that name the running kernel.
std::string wrapper_warnings(const SIM_CONFIG& config,
                             const std::string& kernel) {
  std::string t;
  std::string kind = host_rule(config, "kernel_warning");
  if (kind == "modules") {
    t += "WARNING: The VirtualBox kernel modules are not loaded. Either there "
         "is no module\n         available for the current kernel (" +
         kernel +
         ") or it failed to\n         load. Please recompile the kernel module "
         "and install it by\n\n           sudo /sbin/vboxconfig\n\n         "
         "You will not be able to start VMs until this problem is fixed.\n";
  } else if (kind == "chardev") {
    t += "WARNING: The character device /dev/vboxdrv does not exist. Try\n\n"
         "           sudo /sbin/vboxconfig\n\n         and if that is not "
         "successful, try to re-install the package.\n\n         You will "
         "not be able to start VMs until this problem is fixed.\n";
  } else if (kind == "compilation") {
    t += "WARNING: The compilation of the vboxdrv.ko kernel module failed "
         "during the\n         installation for some reason. Starting a VM "
         "will not be possible.\n         Please consult the User Manual for "
         "build instructions.\n";
  } else if (!kind.empty()) {
    // Any other non-empty value ends up here, so a rule needs no particular word to get this
    // warning.
    t += "WARNING: The vboxdrv kernel module is not loaded. Either there is no "
         "module\n         available for the current kernel (" +
         kernel +
         ") or it failed to\n         load. Please recompile the kernel module "
         "and install it by\n\n           sudo /sbin/vboxconfig\n\n         "
         "You will not be able to start VMs until this problem is fixed.\n";
  }
  // The wrapper script checks the user only from 7.0.16 on.
  std::string user = host_rule(config, "logname_warning");
  // "always" skips the version check. With any other value 7.0.14 prints nothing and 7.0.16 prints
  // the warning.
  if (user == "always" ||
      (!user.empty() && version_at_least(config.settings.version, 7, 0, 16))) {
    t += "WARNING: Environment variable LOGNAME or USER does not correspond to "
         "effective user id.\n";
  }
  return t;
}

}  // namespace vboxsim
