// The program's entry: its phases from the start of the client runtime to
// the end of the job.
#ifndef KELDRUN_DRIVER_ENTRY_H_
#define KELDRUN_DRIVER_ENTRY_H_

constexpr int kVersionMajor = 7;
constexpr int kVersionMinor = 7;
constexpr int kVersionRevision = 26194;

// Runs the job in the working directory (the slot): start-up checks, the
// job description, the VM's bring-up, then the monitoring loop. Every end
// goes through carry_out (driver/next_step.h), so through the client
// runtime, except the plain exit with 197 when the job's duration was used
// up before the start. Never returns.
[[noreturn]] void keldrun_main(int argc, const char* const* argv);

#endif  // KELDRUN_DRIVER_ENTRY_H_
