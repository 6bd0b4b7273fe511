// The guest exchange's own helpers for files in "shared" (see
// driver/guest_exchange.h for the rules they keep).
#ifndef KELDRUN_DRIVER_SHARED_FILES_H_
#define KELDRUN_DRIVER_SHARED_FILES_H_

#include <string>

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
