// Files the guest and the driver exchange in the shared folder "shared":
// trigger, heartbeat and progress files, trickle messages and intermediate
// uploads. The guest writes that folder, so every file is read as outside
// input: only a regular file is opened (without blocking), a symbolic link
// is never followed, a name holding "/" or being ".." is refused, and reads
// are bounded. A refused file is logged once (per name and reason) and
// treated like a file that cannot be read. Main thread only.
#ifndef KELDRUN_DRIVER_SHARED_FILES_H_
#define KELDRUN_DRIVER_SHARED_FILES_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

// Directory of the guest's files, relative to the slot.
constexpr char kSharedDir[] = "shared";
// Longest trigger file read; the rest is ignored.
constexpr int kTriggerReadLimit = 16384;

// True when the name is acceptable and "shared/<name>" is present (a
// symbolic link counts as present; it is not followed).
bool shared_file_exists(const std::string& name);
// 0 with the status of "shared/<name>", or -1 with errno set: ENOENT when
// it is missing, ELOOP for a symbolic link, EINVAL for a refused name.
int stat_shared_file(const std::string& name, struct stat& status);
// remove_file_retry on "shared/<name>" (0 also when already gone); a link
// is removed, never its target. ERR_INVALID_PARAM for a refused name.
int delete_shared_file(const std::string& name);

// Reads a trigger file: `number` (status or delay) from the first line,
// `notice` set (never cleared) by a non-zero second line, every further
// line appended to `message` with its line feed. `number` and `message`
// are reset first, so an unreadable file gives 0 and no message.
void read_trigger_file(const std::string& name, int32_t& number, bool& notice,
                       std::string& message);
// The last numeric line among the file's final 32 bytes, clamped to 0..1
// (0 when none). False when the file cannot be opened or is refused.
bool read_fraction_done_file(const std::string& name, double& value);

// "shared/<name>".
std::string shared_path(const std::string& name);
// Logs "WARNING: Ignoring the shared file '<name>': <reason>." the first
// time this name is refused for this reason.
void log_shared_refusal(const std::string& name, const std::string& reason);
// A read-only, close-on-exec descriptor of "shared/<name>" when it is a
// regular file reached without a symbolic link; -1 otherwise (missing
// files silently; a refused one logged, or with `refusal` given, its reason
// stored there for the caller to log). The caller closes it.
int open_shared_file(const std::string& name, std::string* refusal = nullptr);
// Forgets which refusals were logged.
void reset_shared_refusals();

#endif  // KELDRUN_DRIVER_SHARED_FILES_H_
