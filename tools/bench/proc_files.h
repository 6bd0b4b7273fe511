// Readers of the /proc files the benchmarks look at, shared by the
// benchmark and the passes it runs in a process of their own.
#ifndef KELDRUN_TOOLS_BENCH_PROC_FILES_H_
#define KELDRUN_TOOLS_BENCH_PROC_FILES_H_

#include <string>

// The whole file, read to its end: /proc files report a size of 0, so a
// reader sized by stat gets nothing from them. "" when it does not open.
std::string read_text(const std::string& path);

// The number after "<field>:" at the start of a line of `path` (a status
// or io file), or -1 when the file or the field is missing.
double proc_field(const std::string& path, const char* field);

// The state letter of `pid` from its stat file ('R', 'S', 'Z', ...), or 0
// when it is gone.
char process_state(int pid);

// CPU seconds of every thread of `pid`, to the nanosecond (the first field
// of each thread's schedstat); -1 when the process is gone.
double own_cpu_seconds(int pid);

#endif  // KELDRUN_TOOLS_BENCH_PROC_FILES_H_
