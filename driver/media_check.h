// The media files the project ships in the slot for the VM, checked before
// any VirtualBox command so that a missing one is named on one line instead
// of surfacing as retried attach failures. Main thread.
#ifndef KELDRUN_DRIVER_MEDIA_CHECK_H_
#define KELDRUN_DRIVER_MEDIA_CHECK_H_

#include <string>
#include <vector>

#include "driver/next_step.h"
#include "vm/vbox_base.h"

struct MEDIUM {
  const char* kind;  // "disk image", "ISO image", "cache disk image"
  std::string file;  // relative to the slot
};

// The files VM creation attaches from the slot, in attachment order: the
// ISO image and, with a cache disk, its image under contextualisation,
// otherwise the disk image. The floppy image is not among them: the
// program makes it.
std::vector<MEDIUM> media_to_attach(const VBOX_BASE& vm);

// The first medium that is missing (or is a directory) logged as
// "ERROR: Missing <kind> '<file>' in the slot directory." and a finish
// with ERR_FOPEN, the status of a file that does not open; GO_ON when all
// are there.
NEXT_STEP check_media(const VBOX_BASE& vm);

#endif  // KELDRUN_DRIVER_MEDIA_CHECK_H_
