// Feeds arbitrary bytes to the reader of graphics_status.xml.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_slot.h"
#include "runtime/graphics.h"
#include "runtime/runtime_status.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_fuzz_slot(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_slot_file("graphics_status.xml", data, size);
  // Fresh variables for each input, so that values read from one cannot carry over into the next.
  // They are not examined; the reader just has to survive the bytes.
  double updated = 0, cpu = 0, elapsed = 0, fraction = 0;
  RuntimeStatus status;
  load_graphics_status(updated, cpu, elapsed, fraction, status);
  return 0;
}
