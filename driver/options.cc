#include "driver/options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// atof and atoi semantics without their undefined overflow.
double to_real(const char* text) { return strtod(text, nullptr); }

int32_t to_int(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void read_options(int argc, const char* const* argv, DRIVER_STATE& state) {
  // An option with a value moves the position onto the value, so the tests
  // after it in the same step look at the argument that follows the option.
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--trickle") && i + 1 < argc) {
      state.trickle_interval = to_real(argv[++i]);
    }
    if (!strcmp(argv[i], "--nthreads") && i + 1 < argc) {
      state.requested_threads = to_real(argv[++i]);
    }
    if (!strcmp(argv[i], "--memory_size_mb") && i + 1 < argc) {
      state.requested_memory_mb = to_real(argv[++i]);
    }
    if (!strcmp(argv[i], "--vmimage") && i + 1 < argc) {
      state.image_number = to_int(argv[++i]);
    }
    if (!strcmp(argv[i], "--register_only")) state.register_only = true;
  }
}
