// The program's entry: its phases from the start of the client runtime to
// the end of the job.
#ifndef KELDRUN_DRIVER_ENTRY_H_
#define KELDRUN_DRIVER_ENTRY_H_

constexpr int kVersionMajor = 7;
constexpr int kVersionMinor = 7;
constexpr int kVersionRevision = 26194;

// Runs the job in the working directory (the slot). Every end goes through
// the client runtime (orvik_finish or orvik_temporary_exit), which writes
// the marker files, releases the slot lock and ends the process: with the
// job parser's error number when vbox_job.xml cannot be read, for now with
// 0 otherwise. Never returns.
[[noreturn]] void keldrun_main(int argc, const char* const* argv);

#endif  // KELDRUN_DRIVER_ENTRY_H_
