// Feeds arbitrary bytes to the init data parser, then copies and writes
// what it read, derives the checkpoint period from it, as the runtime does,
// and the processor count and the caps, as the driver does.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/pass.h"
#include "driver/startup_checks.h"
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
  choose_processors(record.ncpus, 0);
  const GLOBAL_PREFS& prefs = record.global_prefs;
  cpu_cap_percent(prefs.cpu_usage_limit);
  int32_t cap = 0;
  network_cap_kilobytes(prefs.max_bytes_sec_up, prefs.max_bytes_sec_down, cap);
  init_data_for_guest(record);
  INIT_DATA copy(record);
  copy = record;
  FILE* out = fopen("/dev/null", "w");
  if (out) {
    write_init_data_file(out, copy);
    fclose(out);
  }
  return 0;
}
