// Small text, file and time helpers shared by the simulator's commands.
#ifndef KELDRUN_TOOLS_VBOXSIM_TEXT_UTIL_H_
#define KELDRUN_TOOLS_VBOXSIM_TEXT_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vboxsim {

// A record line of the state store: the fields escaped (simshared's
// escape_field) and joined with tabs; split_fields reads one back.
std::string join_fields(const std::vector<std::string>& fields);
std::vector<std::string> split_fields(const std::string& line);

// Numbers through strtol/strtod; 0 (or the fallback) when the text is not
// wholly a number.
int64_t to_int64(const std::string& text, int64_t fallback = 0);
double to_double(const std::string& text, double fallback = 0);
bool is_integer(const std::string& text);
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
std::string to_lower(std::string text);
std::string trim(const std::string& text);
std::vector<std::string> split_lines(const std::string& text);
// The parts between commas; "" gives one empty part.
std::vector<std::string> split_commas(const std::string& value);

// Whole-file helpers; read_file returns false when the file cannot be read.
bool read_file(const std::string& path, std::string* text);
int write_file_atomic(const std::string& path, const std::string& text);
int append_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
bool is_dir(const std::string& path);
int make_dirs(const std::string& path);
int remove_tree(const std::string& path);
std::string dir_name(const std::string& path);
std::string base_name(const std::string& path);
// Makes a path absolute against the working directory; "." and ".." parts
// are folded.
std::string absolute_path(const std::string& path);

// Wall-clock seconds since the epoch, and sleeping in seconds.
double now_seconds();
void sleep_for(double seconds);
// "2026-12-22T04:00:00.123456000Z" style UTC time (9 fraction digits, to
// the microsecond or, as VirtualBox keeps its own times, the millisecond).
std::string iso_time(double epoch, bool with_z, bool millis = false);
// "HH:MM:SS.ffffff" for seconds elapsed since a start.
std::string log_stamp(double elapsed);

// A random version-4 UUID in lower case.
std::string new_uuid();
bool looks_like_uuid(const std::string& text);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_TEXT_UTIL_H_
