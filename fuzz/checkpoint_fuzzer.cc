// Feeds arbitrary bytes to the reader of vbox_checkpoint.xml.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_slot.h"
#include "job/vbox_checkpoint.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_fuzz_slot(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // parse() is given no path, so the input must already lie in the slot under this name before the
  // call.
  write_slot_file("vbox_checkpoint.xml", data, size);
  VBOX_CHECKPOINT checkpoint;
  checkpoint.parse();
  return 0;
}
