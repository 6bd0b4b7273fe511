// The exchange with the guest through its files in "shared" (read under
// the rules of driver/shared_files.h): trickle messages, intermediate
// uploads and the exchange before an end. Main thread only.
#ifndef KELDRUN_DRIVER_GUEST_EXCHANGE_H_
#define KELDRUN_DRIVER_GUEST_EXCHANGE_H_

#include "job/vbox_job.h"

// Longest trickle file sent; a larger one is refused (not sent cut).
constexpr int kTrickleSizeLimit = 262144;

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
