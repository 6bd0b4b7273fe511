#include "tools/clientsim/summary.h"

#include <sys/wait.h>

#include <vector>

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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "  VARIETY: N bytes" for one trickle the client took.
std::string trickle_line(const std::string& text) {
  // answer_trickle_notice's text for a notice without its file.
  if (text == "(missing)") return "  (a notice without trickle_up.xml)\n";
  const std::string open = "<variety>", close = "</variety>";
  std::string variety = "(no variety)";
  size_t body = 0;
  if (text.compare(0, open.size(), open) == 0) {
    size_t end = text.find(close);
    if (end != std::string::npos) {
      variety = text.substr(open.size(), end - open.size());
      body = end + close.size();
      if (body < text.size() && text[body] == '\n') ++body;
    }
  }
  return "  " + simshared::escape_field(variety) + ": " +
         std::to_string(text.size() - body) + " bytes\n";
}

std::string upload_line(const UPLOAD_SEEN& upload) {
  std::string size = upload.bytes < 0 ? "no such file"
                                      : std::to_string(upload.bytes) + " bytes";
  return "  " + simshared::escape_field(upload.name) + ": " + size +
         " (answered " + std::to_string(upload.status) + ")\n";
}

}  // namespace

std::string ending_text(const RUN_RESULT& result) {
  if (!result.started) return "the program did not start";
  if (result.timed_out) return "killed after the time limit";
  if (result.stop_signal) {
    return "the run was stopped by signal " +
           std::to_string(result.stop_signal);
  }
  const int w = result.wait_status;
  if (WIFSIGNALED(w)) {
    return "the program was killed by signal " + std::to_string(WTERMSIG(w));
  }
  if (result.temporary_exit.present) {
    std::vector<std::string> l = lines_of(result.temporary_exit.text);
    std::string text = "the task is to run again later";
    if (!l.empty() && !l[0].empty()) text += ", in " + l[0] + " seconds";
    if (l.size() > 1 && !l[1].empty()) text += ": " + l[1];
    return text;
  }
  if (result.finish_called.present) {
    std::vector<std::string> l = lines_of(result.finish_called.text);
    std::string status = l.empty() ? "" : l[0];
    std::string text = status == "0" ? "the job completed"
                                     : "the job failed with status " + status;
    if (l.size() > 1 && !l[1].empty()) text += ": " + l[1];
    return text;
  }
  return "the program ended with " + wait_status_text(w) + " and no end marker";
}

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
    if (!m.received) continue;
    char at[32];
    snprintf(at, sizeof(at), "  [%10.3f] ", m.at);
    out += at + m.channel + " " + simshared::escape_field(m.text) + "\n";
  }
  std::vector<RECORDED_MESSAGE> trickles = messages_on(rec, "trickle_up.xml");
  out += "trickles taken: " + std::to_string(trickles.size()) + "\n";
  for (const RECORDED_MESSAGE& m : trickles) out += trickle_line(m.text);
  out += "uploads asked: " + std::to_string(rec.uploads.size()) + "\n";
  for (const UPLOAD_SEEN& u : rec.uploads) out += upload_line(u);
  out += "ended: " + simshared::escape_field(ending_text(result)) + "\n";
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
