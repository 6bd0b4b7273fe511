// Feeds arbitrary bytes to the init data parser, then copies and writes
// what it read and derives the checkpoint period from it, as the runtime
// does.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "initdata/init_data.h"
#include "runtime/control.h"
#include "runtime/runtime_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  INIT_DATA record;
  parse_init_data_file(f, record);
  fclose(f);
  runtime_state().init_data.checkpoint_period = record.checkpoint_period;
  checkpoint_period();
  INIT_DATA copy(record);
  copy = record;
  FILE* out = fopen("/dev/null", "w");
  if (out) {
    write_init_data_file(out, copy);
    fclose(out);
  }
  return 0;
}
