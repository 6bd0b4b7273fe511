// Pure pieces of the host detection, split out so that tests and the fuzz
// targets can feed them literal values: the search path rule and the
// readers of VBoxManage's host listings.
#ifndef KELDRUN_VM_VBOXMANAGE_HOST_ENVIRONMENT_H_
#define KELDRUN_VM_VBOXMANAGE_HOST_ENVIRONMENT_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "initdata/init_data.h"
#include "vm/vbox_base.h"
#include "vm/vboxmanage/output_labels.h"

// The longest slot path the host checks accept: the system's path limit
// less room for the deepest names made in the slot (the VM's folder, its
// snapshots, guest files), so that no path built on it is refused or cut.
constexpr size_t kVboxSlotPathMax = PATH_MAX - 257;

// The slot's and the project directory's paths, which every path handed to
// VirtualBox is built on: ERR_NOT_FOUND when the slot's path cannot be
// read, ERR_INVALID_PARAM when one is too long, each logged; 0 otherwise.
// Neither cause passes with time. Main thread.
int check_slot_paths(VBOX_BASE& vm, const INIT_DATA& init);

// The PATH that finds VBoxManage: "/usr/bin/:" + old_path when
// /usr/bin/VBoxManage exists, else "/usr/local/bin/:" + old_path when
// /usr/local/bin/VBoxManage exists, else old_path. The two prefixes are never
// combined.
std::string vbox_search_path(const std::string& old_path, bool in_usr_local_bin,
                             bool in_usr_bin);

// The version in the output of "VBoxManage --version": the three
// dot-separated decimal numbers at the start of the first line that holds
// them (a carriage return is ignored; a revision or distribution suffix after
// the third number is too). Lines that begin with "WARNING:" are passed over:
// the Linux wrapper script prints its warnings before the version. False when
// no line holds a version.
bool parse_version_output(const std::string& output, int32_t version[3]);

// The text after the first `label` (either of its forms) up to the end of
// its line, trimmed, as in "list bridgedifs" (INTERFACE_NAME_LABEL) or "list
// systemproperties" (GUEST_ADDITIONS_LABEL). False, `value` unchanged, when
// the label is absent.
bool read_labelled_value(const std::string& output, const VBOX_LABEL& label,
                         std::string& value);

// Whether the output of "list hostinfo" shows a usable hypervisor; when not,
// logs the warnings and sets `message` to the last reason found (empty
// output, no "Processor count:" in either language, kernel modules not
// loaded, incompatible libraries).
bool read_host_info(const std::string& output, std::string& message);

// Whether "list extpacks" holds a pack of the extension pack's name (its
// old or its 7.1 one) that names the remote desktop module VBoxVRDP and is
// usable ("Usable:" true; a listing without that line counts as usable).
bool extpacks_offer_rdp(const std::string& output);

#endif  // KELDRUN_VM_VBOXMANAGE_HOST_ENVIRONMENT_H_
