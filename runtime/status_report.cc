/*
 * Builds the status text for the client and posts it to the status_out channel. A driver report
 * carries the values its caller passes, while a timer report takes the fraction, the network wish
 * and the byte totals from the shared runtime and timer state. Both begin with the CPU times,
 * which overwrite the buffer, and append the optional elements after them. Without a client
 * nothing is sent; a failed post reaches the driver as ERR_WRITE, but is dropped on the timer's
 * path.
 */
#include "runtime/status_report.h"

#include <cstdio>

#include "runtime/channels.h"
#include "runtime/runtime_state.h"
#include "runtime/timer.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/strings.h"

namespace {

// Appends one formatted element, cut to the buffer.
void append_element(char* out, int size, const char* format, double value) {
  char element[256];
  snprintf(element, sizeof(element), format, value);
  append_bounded(out, element, size);
}

void append_totals(char* out, int size, double sent, double received) {
  // A total of exactly 0 leaves its element out, so the client sees no value rather than a zero.
  if (sent != 0)
    append_element(out, size, "<bytes_sent>%f</bytes_sent>\n", sent);
  if (received != 0) {
    append_element(out, size, "<bytes_received>%f</bytes_received>\n",
                   received);
  }
}

void format_cpu_times(char* out, int size, double cpu, double checkpoint) {
  // Writes from the start of the buffer and terminates it, so it has to run before any append,
  // which needs a terminated string to extend.
  snprintf(out, size,
           "<current_cpu_time>%e</current_cpu_time>\n"
           "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
           cpu, checkpoint);
}

// The client looks at its mailboxes ten times a second.
constexpr double kLastReportStep = 0.1;

}  // namespace

void format_driver_report(char* out, int size, double cpu_time,
                          double checkpoint_cpu_time, double fraction_done,
                          int other_pid, double bytes_sent,
                          double bytes_received) {
  format_cpu_times(out, size, cpu_time, checkpoint_cpu_time);
  append_element(out, size, "<fraction_done>%e</fraction_done>\n",
                 fraction_done);
  // 0 stands for no other process; the short send_status_report overload passes it.
  if (other_pid) {
    char element[64];
    snprintf(element, sizeof(element), "<other_pid>%d</other_pid>\n",
             other_pid);
    append_bounded(out, element, size);
  }
  append_totals(out, size, bytes_sent, bytes_received);
}

void format_timer_report(char* out, int size, double cpu_time,
                         double checkpoint_cpu_time) {
  RUNTIME_STATE& rs = runtime_state();
  TIMER_STATE& ts = timer_state();
  format_cpu_times(out, size, cpu_time, checkpoint_cpu_time);
  if (ts.want_network) {
    append_bounded(out, "<want_network>1</want_network>\n", size);
  }
  // Loaded once, so the value tested is the value sent even if another thread stores a new one in
  // between. The initial -1 means no fraction yet, and the element is left out.
  double fraction = rs.fraction_done;
  if (fraction >= 0) {
    double start = rs.fraction_done_start;
    double range = rs.fraction_done_end - start;
    // Maps the task's own 0 to 1 onto its share of the whole: with start 0.25 and end 0.75, a
    // fraction of 0.5 is sent as 0.25 + 0.5 * 0.5 = 0.5. A driver report sends its fraction
    // unscaled.
    append_element(out, size, "<fraction_done>%e</fraction_done>\n",
                   start + fraction * range);
  }
  append_totals(out, size, ts.bytes_sent, ts.bytes_received);
}

int send_status_report(double cpu_time, double checkpoint_cpu_time,
                       double fraction_done, int other_pid, double bytes_sent,
                       double bytes_received) {
  ChannelBlock* block = channel_block();
  // Having no client counts as success, which also lets send_last_status_report return at once
  // instead of waiting out its deadline.
  if (runtime_state().standalone || !block) return 0;
  char report[kMessageSize];
  format_driver_report(report, sizeof(report), cpu_time, checkpoint_cpu_time,
                       fraction_done, other_pid, bytes_sent, bytes_received);
  return post_message(block->status_out, report) ? 0 : ERR_WRITE;
}

int send_status_report(double cpu_time, double checkpoint_cpu_time,
                       double fraction_done) {
  return send_status_report(cpu_time, checkpoint_cpu_time, fraction_done, 0, 0,
                            0);
}

int send_last_status_report(double cpu_time, double checkpoint_cpu_time,
                            double fraction_done, double bytes_sent,
                            double bytes_received) {
  const double deadline = monotonic_seconds() + kLastReportWait;
  for (;;) {
    int r = send_status_report(cpu_time, checkpoint_cpu_time, fraction_done, 0,
                               bytes_sent, bytes_received);
    // The deadline is checked only after a try, so at least one is made, and the error of the last
    // one is returned when time runs out.
    if (r == 0 || monotonic_seconds() >= deadline) return r;
    sleep_seconds(kLastReportStep);
  }
}

void send_timer_report(double cpu_time, double checkpoint_cpu_time) {
  ChannelBlock* block = channel_block();
  if (runtime_state().standalone || !block) return;
  char report[kMessageSize];
  format_timer_report(report, sizeof(report), cpu_time, checkpoint_cpu_time);
  // The result is ignored: a report that cannot be posted is not retried here.
  post_message(block->status_out, report);
}
