#include "vm/vboxmanage/output_labels.h"

#include <cstring>

// The Russian texts are VirtualBox's own catalog entries, copied exactly:
// their spacing differs from the English, so readers trim values rather
// than count columns.
const VBOX_LABEL PROCESSOR_COUNT_LABEL = {"Processor count:",
                                          "Число процессоров:"};
const VBOX_LABEL INTERFACE_NAME_LABEL = {"Name:", "Имя:"};
const VBOX_LABEL GUEST_ADDITIONS_LABEL = {
    "Default Guest Additions ISO:", "ISO Дополнений Гостевой ОС по умолчанию:"};
const VBOX_LABEL MEDIUM_USERS_LABEL = {"In use by VMs:", "Используется в ВМ:"};
const VBOX_LABEL NO_SNAPSHOTS_LABEL = {"does not have any snapshots",
                                       "У этой машины нет снимков"};
const VBOX_LABEL EXTPACK_LABEL = {"Pack no.", "Пакет no."};
const VBOX_LABEL EXTPACK_USABLE_LABEL = {"Usable:", "Годный:"};

size_t find_label(const std::string& text, const VBOX_LABEL& label,
                  size_t* length, size_t from) {
  size_t english = text.find(label.english, from);
  size_t russian = text.find(label.russian, from);
  // The earlier one: "Name:" also ends the untranslated "VBoxNetworkName:"
  // that follows each translated "Имя:".
  bool take_russian = russian < english;
  if (length) {
    *length = strlen(take_russian ? label.russian : label.english);
  }
  return take_russian ? russian : english;
}
