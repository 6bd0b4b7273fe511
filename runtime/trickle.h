// Trickle messages: the application writes trickle_up.xml and the timer
// thread announces it (and pending upload requests) on trickle_out; the
// client announces trickle-down files and upload status on trickle_in.
#ifndef KELDRUN_RUNTIME_TRICKLE_H_
#define KELDRUN_RUNTIME_TRICKLE_H_

#include <atomic>

// Flags shared by the driver's calls and the timer thread.
struct TRICKLE_STATE {
  std::atomic<bool> trickle_up_pending{false};  // driver sets, timer clears
  std::atomic<bool> upload_pending{false};      // driver sets, timer clears
  // Driver sets once it wrote or re-announced trickle_up.xml in this run.
  std::atomic<bool> trickle_up_announced{false};
  // Driver sets (first upload or trickle-down query); stays on; timer reads.
  std::atomic<bool> trickle_in_watched{false};
  // Timer sets on <have_trickle_down/>; driver clears after an empty look.
  std::atomic<bool> trickle_down_pending{true};
};

TRICKLE_STATE& trickle_state();

// Back to the start-up values (tests).
void reset_trickle_state();

// True while trickle_up.xml waits for the client, which removes the file
// when it reads it: a new trickle would replace the waiting one. A file
// left by an earlier run of the task, never announced by this one, is
// announced again (once). Always false standalone. Main thread.
bool trickle_up_waiting();

// Writes trickle_up.xml ("<variety>%s</variety>\n" and the message) and
// queues its notice. 0; ERR_RETRY (-199), writing nothing, while the last
// trickle waits for the client; ERR_FOPEN (-108) when the file cannot be
// created; ERR_WRITE (-103) when the message is not written whole (no
// notice then). Standalone the file is written (replaced) every time and
// no notice is sent. Main thread.
int orvik_send_trickle_up(const char* variety, const char* message);

// True with the name of a file in the slot whose name contains
// "trickle_down" (cut to `size`); false when none is waiting. Starts the
// trickle_in watch. Main thread.
bool take_trickle_down(char* buffer, int size);

// Once per second: posts "<have_new_trickle_up/>\n" and/or
// "<have_new_upload_file/>\n" as one message when pending and attached;
// both stay pending while trickle_out is full. Timer thread.
void post_trickle_notices();

// One trickle_in message: <have_trickle_down/> and <upload_file_status/>.
// Timer thread.
void handle_trickle_in(const char* message);

#endif  // KELDRUN_RUNTIME_TRICKLE_H_
