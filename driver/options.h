// The command line the client starts the program with.
#ifndef KELDRUN_DRIVER_OPTIONS_H_
#define KELDRUN_DRIVER_OPTIONS_H_

#include "driver/driver_state.h"

// Reads --trickle, --nthreads, --memory_size_mb (decimal reals), --vmimage
// (decimal integer) and --register_only into `state`. Arguments match whole
// and case-sensitively; unknown ones are skipped, and an option that needs
// a value but stands last is ignored.
void read_options(int argc, const char* const* argv, DRIVER_STATE& state);

#endif  // KELDRUN_DRIVER_OPTIONS_H_
