// The simulated VirtualBox's registry of machines and media, as plain
// records, and its text form in the state store.
#ifndef KELDRUN_TOOLS_VBOXSIM_REGISTRY_H_
#define KELDRUN_TOOLS_VBOXSIM_REGISTRY_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vboxsim {

struct CONTROLLER {
  std::string name;    // e.g. "Hard Disk Controller"
  std::string bus;     // ide, sata, scsi, sas, floppy
  std::string model;   // PIIX4, IntelAhci, I82078 ...
  int port_count = 2;  // ports in use
  std::string host_io_cache = "on";
  std::string bootable = "on";
};

struct ATTACHMENT {
  std::string controller;  // controller name
  int port = 0;
  int device = 0;
  std::string type;         // hdd, dvddrive, fdd
  std::string medium_uuid;  // "" for an empty drive
};

struct SHARED_FOLDER {
  std::string name;
  std::string host_path;
  bool transient = false;  // added to the running session only
  bool readonly = false;
  bool automount = false;
};

// What a group created without a limit holds: the largest value.
constexpr int64_t kNoBandwidthLimit = INT64_MAX;

struct BANDWIDTH_GROUP {
  std::string name;
  std::string type;         // disk or network
  int64_t limit_bytes = 0;  // bytes per second; 0 or kNoBandwidthLimit: none
};

struct SNAPSHOT {
  std::string uuid;
  std::string name;
  std::string description;
  std::string parent_uuid;  // "" for a root snapshot
  double time_taken = 0;    // epoch seconds
  bool online = false;      // taken of a running VM: restores to saved
};

struct VM_RECORD {
  std::string uuid;
  std::string name;
  std::string settings_file;  // absolute path of NAME.vbox
  std::string ostype = "Other";
  std::string description;
  std::string state = "poweroff";  // VMState= value
  double state_time = 0;           // epoch of the last state change
  std::map<std::string, std::string> settings;  // machine-readable keys
  std::vector<std::string> forwards;            // NAT rules of NIC 1
  std::vector<CONTROLLER> controllers;
  std::vector<ATTACHMENT> attachments;
  std::vector<SHARED_FOLDER> shared_folders;
  std::vector<BANDWIDTH_GROUP> bandwidth_groups;
  std::vector<SNAPSHOT> snapshots;  // in the order taken
  std::string current_snapshot;     // uuid, "" without snapshots
  // Runtime, kept while a VM process exists.
  int vm_pid = 0;            // the VM process
  int guest_pid = 0;         // the guest's process (see guest_backend.h)
  std::string backend;       // the guest backend the VM process runs
  double start_time = 0;     // epoch at which the VM process started
  double locked_until = 0;   // epoch until which the session stays locked
  std::string session_type;  // headless, gui ...
  int64_t rx_bytes = 0;      // guest traffic counters since the start
  int64_t tx_bytes = 0;
  bool restored = false;  // the running state came from a saved state
  // A snapshot is being taken: 4.3's "saving" of a paused VM then ends in
  // "paused" again, not in "saved".
  bool taking_snapshot = false;
};

struct MEDIUM_RECORD {
  std::string uuid;
  std::string path;  // absolute location
  std::string type;  // hdd, dvd, floppy
  std::string format = "VDI";
};

struct REGISTRY {
  std::vector<VM_RECORD> vms;
  std::vector<MEDIUM_RECORD> media;
};

// By name first, then by UUID (with or without braces); nullptr if unknown.
VM_RECORD* find_vm(REGISTRY* reg, const std::string& name_or_uuid);
MEDIUM_RECORD* find_medium(REGISTRY* reg, const std::string& path_or_uuid);
MEDIUM_RECORD* find_medium_by_uuid(REGISTRY* reg, const std::string& uuid);
// The VMs whose current state uses a medium.
std::vector<const VM_RECORD*> medium_users(const REGISTRY& reg,
                                           const std::string& uuid);
CONTROLLER* find_controller(VM_RECORD* vm, const std::string& name);
SHARED_FOLDER* find_shared_folder(VM_RECORD* vm, const std::string& name);
BANDWIDTH_GROUP* find_bandwidth_group(VM_RECORD* vm, const std::string& name);
SNAPSHOT* find_snapshot(VM_RECORD* vm, const std::string& name_or_uuid);
std::string setting(const VM_RECORD& vm, const std::string& key,
                    const std::string& fallback = "");

// States in which a VM process holds the machine's session.
bool state_has_session(const std::string& state);

// Text form: one record per block, fields tab-separated and escaped.
std::string serialize_vm(const VM_RECORD& vm);
std::string serialize_registry(const REGISTRY& reg);
// Parses what serialize_registry wrote; returns 0, or -1 on a broken text
// (the records read so far are kept).
int parse_registry(const std::string& text, REGISTRY* reg);
// Parses the lines of one VM block; returns 0 or -1.
int parse_vm_lines(const std::vector<std::string>& lines, VM_RECORD* vm);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_REGISTRY_H_
