/*
 * Collects the run's messages in memory, logs them when a log is set, and draws the latest figures
 * from status reports through number_after. messages_on filters the same list by channel.
 */
#include "tools/clientsim/recorder.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/simshared/line_escape.h"

void record_message(RECORDER* rec, double at, const std::string& channel,
                    bool received, const std::string& text) {
  RECORDED_MESSAGE m;
  m.at = at;
  m.channel = channel;
  m.received = received;
  m.text = text;
  rec->messages.push_back(m);
  if (rec->log) {
    fprintf(rec->log, "%10.3f %s %s %s\n", at, channel.c_str(),
            received ? "in" : "out", simshared::escape_field(text).c_str());
    fflush(rec->log);
  }
  if (channel != "status_out" || !received) return;
  ++rec->status_reports;
  double v = 0;
  // A missing or unreadable tag leaves the older value in place, so the three figures can come
  // from different reports.
  if (number_after(text, "<current_cpu_time>", &v)) rec->cpu_time = v;
  if (number_after(text, "<checkpoint_cpu_time>", &v)) rec->checkpoint_cpu = v;
  if (number_after(text, "<fraction_done>", &v)) rec->fraction_done = v;
}

std::vector<RECORDED_MESSAGE> messages_on(const RECORDER& rec,
                                          const std::string& channel) {
  std::vector<RECORDED_MESSAGE> out;
  for (const RECORDED_MESSAGE& m : rec.messages)
    if (m.channel == channel) out.push_back(m);
  return out;
}

bool number_after(const std::string& text, const char* tag, double* value) {
  size_t pos = text.find(tag);
  if (pos == std::string::npos) return false;
  const char* start = text.c_str() + pos + strlen(tag);
  char* end = nullptr;
  // strtod reports overflow through errno, which must be cleared first: "1e999" is refused that
  // way, "nan" by isfinite, while "0.45</fraction_done>" gives 0.45.
  errno = 0;
  double v = strtod(start, &end);
  if (end == start || errno != 0 || !std::isfinite(v)) return false;
  *value = v;
  return true;
}
