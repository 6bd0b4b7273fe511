// The record of the run: every message the simulator took from or posted
// to a mailbox, and the files it read or wrote for the program, each with
// its scenario time. The last status report's values are kept apart.
#ifndef KELDRUN_TOOLS_CLIENTSIM_RECORDER_H_
#define KELDRUN_TOOLS_CLIENTSIM_RECORDER_H_

#include <cstdio>
#include <string>
#include <vector>

struct RECORDED_MESSAGE {
  double at = 0;         // scenario seconds
  std::string channel;   // mailbox name, or "trickle_up.xml", "upload", ...
  bool received = true;  // taken from the program; false: sent to it
  std::string text;      // message text as it was
};

// A file the program asked to upload, as the client found it.
struct UPLOAD_SEEN {
  std::string name;      // the name in the request
  long long bytes = -1;  // its size in the slot (or its shared folder), -1
                         // when neither holds it
  int status = 0;        // the status answered
};

struct RECORDER {
  std::vector<RECORDED_MESSAGE> messages;  // in the order they happened
  std::vector<UPLOAD_SEEN> uploads;        // in the order they were asked
  FILE* log = nullptr;         // when set, one line per message (not owned)
  double cpu_time = -1;        // last <current_cpu_time>, -1 before any
  double checkpoint_cpu = -1;  // last <checkpoint_cpu_time>, -1 before any
  double fraction_done = -1;   // last <fraction_done>, -1 before any
  int status_reports = 0;      // messages taken from status_out
};

// Appends a message, writes its log line "%10.3f <channel> <in|out> text"
// (text escaped by simshared::escape_field) and, for status_out, keeps the
// reported values.
void record_message(RECORDER* rec, double at, const std::string& channel,
                    bool received, const std::string& text);

// Messages of `channel` (all directions), in order.
std::vector<RECORDED_MESSAGE> messages_on(const RECORDER& rec,
                                          const std::string& channel);

// The number after "<tag>" in `text`, read with strtod; false when the tag is
// missing or no number follows it.
bool number_after(const std::string& text, const char* tag, double* value);

#endif  // KELDRUN_TOOLS_CLIENTSIM_RECORDER_H_
