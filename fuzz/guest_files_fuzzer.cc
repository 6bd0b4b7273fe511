// Feeds arbitrary bytes to the readers of the guest's trigger and progress
// files, as if the guest had written them into "shared".
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/shared_files.h"
#include "fuzz/fuzz_slot.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_fuzz_slot(argc, argv);
  if (mkdir(kSharedDir, 0755) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = std::string(kSharedDir) + "/file";
  write_slot_file(path.c_str(), data, size);
  int32_t number = 0;
  bool notice = false;
  std::string message;
  read_trigger_file("file", number, notice, message);
  double value = 0;
  read_fraction_done_file("file", value);
  if (value < 0 || value > 1) abort();
  return 0;
}
