// Pure pieces of the host detection, split out so that tests can feed them
// literal values: the search path rule and the version parse.
#ifndef KELDRUN_VM_VBOXMANAGE_HOST_ENVIRONMENT_H_
#define KELDRUN_VM_VBOXMANAGE_HOST_ENVIRONMENT_H_

#include <cstdint>
#include <string>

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

#endif  // KELDRUN_VM_VBOXMANAGE_HOST_ENVIRONMENT_H_
