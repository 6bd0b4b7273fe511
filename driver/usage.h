// `keldrun --help` and `keldrun --version` for a person at the terminal.
#ifndef KELDRUN_DRIVER_USAGE_H_
#define KELDRUN_DRIVER_USAGE_H_

// When the first argument is exactly "--help" or "--version", prints the
// usage text or the version line to standard output and returns true; the
// caller then exits 0 without starting the runtime, so no file is touched.
// Any other argument list gives false: the client never passes these two,
// and a later "--help" may be the value of another option.
bool print_usage_request(int argc, const char* const* argv);

#endif  // KELDRUN_DRIVER_USAGE_H_
