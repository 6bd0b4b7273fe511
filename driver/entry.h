// The program's entry: its phases from the banner to the end of the job.
#ifndef KELDRUN_DRIVER_ENTRY_H_
#define KELDRUN_DRIVER_ENTRY_H_

constexpr int kVersionMajor = 7;
constexpr int kVersionMinor = 7;
constexpr int kVersionRevision = 26194;

// Runs the job in the working directory (the slot) and returns the
// program's exit status: 0, or the job parser's error number.
int keldrun_main(int argc, const char* const* argv);

#endif  // KELDRUN_DRIVER_ENTRY_H_
