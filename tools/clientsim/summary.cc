/*
 * Turns the result of a finished run into the closing report and into the simulator's own exit
 * code. The report is built top to bottom, with two small formatters for marker files and for
 * numbers that may be unset. The exit code depends on the stop signal and the timeout alone, so
 * the program's own exit status shows in the text but not in that code. Nothing here changes the
 * result.
 */
#include "tools/clientsim/summary.h"

#include "tools/clientsim/processes.h"
#include "tools/clientsim/recorder.h"
#include "tools/simshared/line_escape.h"

namespace {

// "name: content" on one line, line breaks inside shown as "\n".
std::string marker_lines(const char* name, const MARKER_FILE& marker) {
  if (!marker.present) return std::string(name) + ": none\n";
  std::string text = marker.text;
  // One line break is dropped, not all of them: "3\n" reads as 3, while "3\n\n" keeps an escaped
  // \n at its end.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return std::string(name) + ": (empty)\n";
  return std::string(name) + ": " + simshared::escape_field(text) + "\n";
}

std::string value_line(const char* name, double value) {
  char buf[96];
  // A negative number stands for "not reported"; zero is a real value and prints as 0.000000.
  if (value < 0)
    snprintf(buf, sizeof(buf), "%s: none\n", name);
  else
    snprintf(buf, sizeof(buf), "%s: %f\n", name, value);
  return buf;
}

}  // namespace

std::string summary_text(const RUN_RESULT& result) {
  std::string out = "program: ";
  out += result.started ? wait_status_text(result.wait_status) : "not started";
  if (result.timed_out) out += " (timed out)";
  if (result.stop_signal)
    out += " (stopped by signal " + std::to_string(result.stop_signal) + ")";
  if (result.vanished) out += " (client vanished)";
  out += "\n";
  out += marker_lines("orvik_finish_called", result.finish_called);
  out += marker_lines("orvik_temporary_exit", result.temporary_exit);
  const RECORDER& rec = result.recorder;
  out += value_line("cpu time", rec.cpu_time);
  out += value_line("fraction done", rec.fraction_done);
  out += "status reports: " + std::to_string(rec.status_reports) + "\n";
  int sent = 0;
  int received = 0;
  for (const RECORDED_MESSAGE& m : rec.messages)
    (m.received ? received : sent)++;
  out += "messages sent: " + std::to_string(sent) + " (" +
         std::to_string(result.heartbeats_sent) + " heartbeats)\n";
  out += "messages received: " + std::to_string(received) + "\n";
  for (const RECORDED_MESSAGE& m : rec.messages) {
    // Sent messages are in the count above but are not listed.
    if (!m.received) continue;
    char at[32];
    snprintf(at, sizeof(at), "  [%10.3f] ", m.at);
    out += at + m.channel + " " + simshared::escape_field(m.text) + "\n";
  }
  out += "segment: key " + std::to_string(result.shm_key) +
         (result.segment_removed ? " removed\n" : " NOT removed\n");
  return out;
}

int simulator_exit_status(const RUN_RESULT& result) {
  // Tested before the timeout, so a run with both set gives the signal's code, for example 143 for
  // signal 15.
  if (result.stop_signal) return 128 + result.stop_signal;
  if (result.timed_out) return 3;
  return 0;
}
