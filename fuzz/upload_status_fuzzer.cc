// Writes arbitrary bytes as an upload status file of the slot and reads the
// slot's status files into the list. The first line of the input names the
// file ("orvik_ufs_" + name), the rest is its content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_slot.h"
#include "runtime/upload.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_fuzz_slot(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  std::string name;
  while (at < size && data[at] != '\n') {
    // A file name holds neither; the longest name fits the entry buffer.
    if (data[at] != '/' && data[at] != 0 && name.size() < 245) {
      name += static_cast<char>(data[at]);
    }
    at++;
  }
  if (name.empty() || name == "." || name == "..") name = "x";
  if (at < size) at++;
  const std::string file = "orvik_ufs_" + name;
  write_slot_file(file.c_str(), data + at, size - at);
  handle_upload_file_status();
  upload_status_of(name.c_str());
  unlink(file.c_str());
  clear_upload_status_list();
  return 0;
}
