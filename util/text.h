// Time formatting and small text helpers shared by the runtime, the init
// data and the host records.
#ifndef KELDRUN_UTIL_TEXT_H_
#define KELDRUN_UTIL_TEXT_H_

// "%d-%b-%Y %H:%M:%S" of `seconds` (truncated) in local time, or "---" for
// 0. Returns one static buffer that the next call overwrites; main thread.
const char* format_date_time(double seconds);

// The URL without its scheme, every byte other than a letter, digit, '-',
// '.' or '_' turned into '_', one trailing '_' removed. `out` must be at
// least as large as `url`.
void url_to_dir_name(const char* url, char* out);

// False for infinities and NaN.
bool is_finite(double value);

// "CPU", "NVIDIA", "ATI", "intel_gpu", "miner_asic", or "unknown".
const char* coproc_type_name(int type);

#endif  // KELDRUN_UTIL_TEXT_H_
