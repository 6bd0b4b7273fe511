// The labels of VBoxManage's human-readable output that the controller
// reads. From 7.0 VBoxManage prints that output in the language of
// VirtualBox's service (saved from its GUI, or the service's locale), whatever
// keldrun's own environment says; Russian is the one translation shipped, so
// every label has its English and its Russian form. Machine-readable output
// and error lines are never translated.
#ifndef KELDRUN_VM_VBOXMANAGE_OUTPUT_LABELS_H_
#define KELDRUN_VM_VBOXMANAGE_OUTPUT_LABELS_H_

#include <cstddef>
#include <string>

struct VBOX_LABEL {
  const char* english;
  const char* russian;  // UTF-8
};

extern const VBOX_LABEL PROCESSOR_COUNT_LABEL;  // list hostinfo
extern const VBOX_LABEL INTERFACE_NAME_LABEL;   // list bridgedifs
extern const VBOX_LABEL GUEST_ADDITIONS_LABEL;  // list systemproperties
extern const VBOX_LABEL MEDIUM_USERS_LABEL;     // showhdinfo
extern const VBOX_LABEL NO_SNAPSHOTS_LABEL;     // snapshot list
extern const VBOX_LABEL EXTPACK_LABEL;          // list extpacks, each pack
extern const VBOX_LABEL EXTPACK_USABLE_LABEL;   // list extpacks

// Where the first occurrence of either form of `label` in `text` at or
// after `from` begins (std::string::npos when neither occurs); `length` gets
// the length in bytes of the form found.
size_t find_label(const std::string& text, const VBOX_LABEL& label,
                  size_t* length = nullptr, size_t from = 0);

inline bool has_label(const std::string& text, const VBOX_LABEL& label) {
  return find_label(text, label) != std::string::npos;
}

#endif  // KELDRUN_VM_VBOXMANAGE_OUTPUT_LABELS_H_
