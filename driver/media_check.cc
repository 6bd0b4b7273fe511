/*
 * Lists the slot files the VM will need and stops the start-up at the first one that is missing.
 */
#include "driver/media_check.h"

#include <sys/stat.h>

#include "util/error_numbers.h"
#include "util/log_line.h"

std::vector<MEDIUM> media_to_attach(const VBOX_BASE& vm) {
  // Without contextualisation the disk image is the only medium, and enable_cache_disk is not
  // looked at.
  if (!vm.enable_isocontextualization) return {{"disk image", vm.disk_file}};
  std::vector<MEDIUM> media = {{"ISO image", vm.iso_file}};
  if (vm.enable_cache_disk)
    media.push_back({"cache disk image", vm.cache_file});
  return media;
}

NEXT_STEP check_media(const VBOX_BASE& vm) {
  for (const MEDIUM& medium : media_to_attach(vm)) {
    struct stat st;
    // Followed links: the client often links the image into the slot.
    if (stat(medium.file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;
    write_log_line("ERROR: Missing %s '%s' in the slot directory.", medium.kind,
                   medium.file.c_str());
    // Later media are not looked at, so one run names one missing file.
    return finish(ERR_FOPEN);
  }
  return go_on();
}
