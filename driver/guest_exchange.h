// Files the guest and the driver exchange in the shared folder "shared":
// trigger, heartbeat and progress files, trickle messages and intermediate
// uploads. The guest writes that folder, so every file is read as outside
// input: only a regular file is opened (without blocking), a symbolic link
// is never followed, a name holding "/" or being ".." is refused, and reads
// are bounded. A refused file is logged once (per name and reason) and
// treated like a file that cannot be read. Main thread only.
#ifndef KELDRUN_DRIVER_GUEST_EXCHANGE_H_
#define KELDRUN_DRIVER_GUEST_EXCHANGE_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "job/vbox_job.h"

// Directory of the guest's files, relative to the slot.
constexpr char kSharedDir[] = "shared";
// Longest trigger file read; the rest is ignored.
constexpr int kTriggerReadLimit = 16384;
// Longest trickle file sent; a larger one is refused (not sent cut).
constexpr int kTrickleSizeLimit = 262144;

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

// Sends each present trickle trigger file as a trickle (variety = its
// name) and deletes it, also when it could not be read. While the client
// has not taken the last trickle (the send answers ERR_RETRY), this and the
// later files stay for a later call. A directory under a trickle name is
// refused and left.
void send_trickle_files(const VBOX_JOB& job);
// Requests the upload of each present upload file once and marks it done
// when the client reports status 0 (or the request failed).
void send_intermediate_uploads(VBOX_JOB& job);
// Sends "<cpu_time>elapsed</cpu_time>" with the variety "cpu_time" when
// `interval` seconds of elapsed time have passed since `last_trickle_at`
// (the caller's record, elapsed seconds) and no trickle waits for the
// client (else a later call sends it); then `last_trickle_at` is the
// elapsed time.
void send_timed_trickle(double elapsed_time, double interval,
                        double& last_trickle_at);

// Seconds the exchange before an end waits for the client to take each
// trickle and the notices of the last ones.
constexpr double kLastExchangeWait = 30;

// The exchange once more before an end that the guest or the job decided:
// every upload file present is handed to the client, every trickle file is
// sent (each waiting, within kLastExchangeWait, for the client to take the
// one before), and the notices go out. What cannot go is logged by name.
void last_exchange_with_guest(VBOX_JOB& job);

// Back to the start of a run: no refusal logged (tests).
void reset_guest_exchange();

#endif  // KELDRUN_DRIVER_GUEST_EXCHANGE_H_
