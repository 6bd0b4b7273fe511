#include "runtime/fork_worker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "runtime/channels.h"
#include "runtime/control.h"
#include "runtime/job_end.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_start.h"
#include "runtime/runtime_state.h"
#include "runtime/timer.h"
#include "util/clock.h"
#include "util/error_numbers.h"

namespace {

constexpr double kTick = 0.1;        // seconds between supervision passes
constexpr int kPollEveryTicks = 10;  // child status once per second

// Passes one control message on to the child; ends the process for a quit
// or an abort.
void forward_control(const char* message, int child) {
  if (strstr(message, "<suspend/>")) kill(child, SIGSTOP);
  if (strstr(message, "<resume/>")) kill(child, SIGCONT);
  if (strstr(message, "<quit/>")) {
    kill(child, SIGKILL);
    runtime_exit(0);
  }
  if (strstr(message, "<abort/>")) {
    kill(child, SIGKILL);
    runtime_exit(STATUS_STOPPED_EARLY);
  }
}

}  // namespace

int start_forked_worker() {
  // Copied before the fork, so both processes start from the same options.
  RuntimeOptions stored = runtime_state().options;
  pid_t child = fork();
  if (child < 0) return ERR_FORK;
  if (child == 0) {
    stored.owns_slot = 0;
    stored.watch_client = 0;
    stored.obey_control_messages = 0;
    stored.fork_worker = 0;
    stored.control_descendants = 0;
    runtime_state().options = stored;
    return orvik_start_runtime(stored);
  }
  stored.report_status_by_timer = 0;
  int rc = run_start_stages(stored, START_STAGE::UP_TO_HEARTBEAT_DEADLINE);
  if (rc != 0) {
    kill(child, SIGKILL);
    return rc;
  }
  supervise_worker(child);
}

void supervise_worker(int child) {
  const RuntimeOptions& options = runtime_state().options;
  char message[kMessageSize];
  for (int tick = 1;; tick++) {
    sleep_seconds(kTick);
    timer_state().tick_count++;
    ChannelBlock* block = channel_block();
    if (block) {
      if (take_message(block->liveness_in, message, sizeof(message))) {
        handle_liveness_message(message);
      }
      if (take_message(block->control_in, message, sizeof(message))) {
        forward_control(message, child);
      }
      // Without channels no heartbeat can come, so only watch with them.
      if (options.watch_client && client_gone()) {
        kill(child, SIGKILL);
        runtime_exit(0);
      }
    }
    if (tick % kPollEveryTicks != 0) continue;
    int status = 0;
    // WNOHANG returns 0 at once while the child runs. Without WUNTRACED a child stopped by a
    // suspend is not reported, so it does not count as ended.
    if (waitpid(child, &status, WNOHANG) == child) orvik_finish(status);
  }
}
