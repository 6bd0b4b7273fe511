// The timer thread running for real beside a main thread that reports,
// uploads and publishes, as the driver does; the ThreadSanitizer build
// checks what the two share.
#include <poll.h>

#include <cstring>
#include <string>

#include "runtime/control.h"
#include "runtime/status_report.h"
#include "tests/runtime/channel_fixture.h"
#include "tests/support/manual_clock.h"

namespace {

// What the test waits for, one bit each; the child's exit status is the
// bits still missing.
enum SEEN {
  kTimerReport = 1,     // a report the timer thread built
  kDriverReport = 2,    // a report of the main thread
  kDisplay = 4,         // both display addresses posted
  kUploadNotice = 8,    // the notice of a new upload file
  kUploadStatus = 16,   // the status file read into the list
  kSuspended = 32,      // a suspend message applied
  kCheckpointDue = 64,  // the countdown reached a checkpoint
  kAll = 127
};

ChannelBlock* the_client = nullptr;

std::string take(MessageSlot& slot) {
  char text[kMessageSize];
  return take_message(slot, text, sizeof(text)) ? text : "";
}

bool has(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

// Child body: the main thread plays the driver and the client in turn
// while the timer thread ticks on its own.
void drive_beside_the_timer(void*) {
  MANUAL_CLOCK clock;
  // Each 0.1-second tick also lets a millisecond of real time pass, so the
  // thread keeps up with the main thread without spinning.
  clock.before_each_sleep([] { poll(nullptr, 0, 1); });
  ChannelBlock& client = *the_client;
  runtime_state().init_data.checkpoint_period = 2;
  runtime_state().checkpoint_countdown = 2;
  if (start_timer_thread() != 0) _exit(200);
  int seen = 0;
  bool upload_answered = false;
  for (int i = 0; i < 20000 && seen != kAll; ++i) {
    // The driver's side.
    send_status_report(i, i / 2.0, 0.5, 4242, i, i);
    set_fraction_done(i % 100 / 100.0);
    set_traffic_totals(i, 2.0 * i);
    if (i == 0) {
      publish_web_graphics_url("http://localhost:8080/");
      publish_remote_desktop_addr("localhost:5900");
      if (orvik_upload_file("out") != 0) _exit(201);
    }
    if (upload_status_of("out") == 0) seen |= kUploadStatus;
    RuntimeStatus status;
    copy_runtime_status(status);
    if (status.suspended) seen |= kSuspended;
    if (checkpoint_due()) {
      save_graphics_status(i, i, 0.5);
      checkpoint_done();
      seen |= kCheckpointDue;
    }
    // The client's side.
    post_message(client.liveness_in, "<heartbeat/><wss>1e6</wss>");
    post_message(client.control_in,
                 i % 2 ? "<resume/>" : "<suspend/><network_available/>");
    std::string report = take(client.status_out);
    if (has(report, "<other_pid>4242")) seen |= kDriverReport;
    if (has(report, "<bytes_sent>") && !has(report, "<other_pid>")) {
      seen |= kTimerReport;
    }
    std::string display = take(client.display_out);
    static int addresses = 0;
    if (has(display, "<web_graphics_url>")) addresses |= 1;
    if (has(display, "<remote_desktop_addr>")) addresses |= 2;
    if (addresses == 3) seen |= kDisplay;
    if (has(take(client.trickle_out), "<have_new_upload_file/>")) {
      seen |= kUploadNotice;
      write_file("orvik_ufs_out", "<status>0</status>\n");
      upload_answered = true;
    }
    if (upload_answered) {
      post_message(client.trickle_in, "<upload_file_status/>");
    }
    poll(nullptr, 0, 1);
  }
  // The timer thread still runs; _exit leaves it without tearing down.
  fflush(stderr);
  _exit(kAll & ~seen);
}

TEST_F(CHANNEL_TEST, TimerThreadRunsWhileTheMainThreadReportsAndUploads) {
  attach(SHMEM_BACKEND);
  RuntimeOptions& options = runtime_state().options;
  options.watch_client = 1;
  options.obey_control_messages = 1;
  options.report_status_by_timer = 1;
  the_client = client;
  CHILD_RESULT result = run_in_child(drive_beside_the_timer, nullptr);
  EXPECT_EQ(result.status, 0)
      << "missing (bits of SEEN): " << result.status << "\n"
      << result.err;
}

}  // namespace
