/*
 * Translates labels and messages by exact lookup in a small table of English and Russian pairs.
 * localized asks prints_russian whether the table applies, picks the text and then fills in its
 * placeholder. The English text is the key, padding included, so a caller that changes a label's
 * spacing gets English back.
 */
#include "tools/vboxsim/language.h"

#include "tools/vboxsim/version.h"

namespace vboxsim {

namespace {

struct TRANSLATION {
  const char* english;
  const char* russian;
};

// From VirtualBox's Russian catalog; the spacing of each label is its own,
// so the value columns do not line up with the English ones.
const TRANSLATION kRussian[] = {
    {"Processor count: ", "Число процессоров: "},
    {"Processor online count: ", "Число активных процессоров: "},
    {"Name:            ", "Имя:            "},
    {"Default Guest Additions ISO:     ",
     "ISO Дополнений Гостевой ОС по умолчанию:     "},
    {"Extension Packs: ", "Пакеты расширений: "},
    {"Pack no.%s:   ", "Пакет no.%s: "},
    {"Usable:         ", "Годный:        "},
    {"In use by VMs:  ", "Используется в ВМ: "},
    {"This machine does not have any snapshots", "У этой машины нет снимков"},
    {"Waiting for VM \"%s\" to power on...", "Ожидание запуска ВМ \"%s\"..."},
    {"VM \"%s\" has been successfully started.", "ВМ \"%s\" успешно запущена."},
};

}  // namespace

bool prints_russian(const SIM_CONFIG& config) {
  return host_rule(config, "language") == "ru" &&
         version_at_least(config.settings.version, 7, 0, 0);
}

std::string localized(const SIM_CONFIG& config, const std::string& english,
                      const std::string& value) {
  std::string text = english;
  if (prints_russian(config)) {
    for (const TRANSLATION& t : kRussian) {
      if (english == t.english) text = t.russian;
    }
  }
  // Filled after the choice of language, so one value serves both texts; only the first "%s" is
  // replaced. "Pack no.%s:   " with " 0" gives "Pack no. 0:   ".
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace vboxsim
