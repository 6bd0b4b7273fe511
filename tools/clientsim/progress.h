// The task's progress on the terminal: one line rewritten in place when the
// output is a terminal, a plain line for each change otherwise.
#ifndef KELDRUN_TOOLS_CLIENTSIM_PROGRESS_H_
#define KELDRUN_TOOLS_CLIENTSIM_PROGRESS_H_

#include <cstdio>
#include <string>

struct PROGRESS_VIEW {
  double at = 0;              // scenario seconds
  std::string state;          // "running", "suspended", "vanished", ...
  double fraction_done = -1;  // -1 while none was reported
  double cpu_time = -1;       // seconds; -1 while none was reported
  bool network_suspended = false;
  bool network_requested = false;  // the program has not confirmed it yet
  bool heartbeats = true;          // false once heartbeats were stopped
};

// "[  12.0 s] running  fraction 45.0%  cpu 12.3 s", with " net off" (or
// " net off requested" / " net on requested" until the program confirms)
// and " no heartbeats" when those apply; "-" for values not reported yet.
std::string progress_text(const PROGRESS_VIEW& view);

struct PROGRESS_DISPLAY {
  FILE* out = nullptr;     // nullptr: show nothing (not owned)
  bool in_place = false;   // rewrite one line (a terminal)
  std::string last_shown;  // text after the time of the last line shown
  bool line_open = false;  // an in-place line waits for its line end
};

// A display on `out`, in place when `out` is a terminal.
PROGRESS_DISPLAY progress_display_on(FILE* out);
// In place: rewrites the line. Plain: prints a line when anything but the
// time changed since the last one.
void show_progress(PROGRESS_DISPLAY* display, const PROGRESS_VIEW& view);
// Ends an in-place line, so that what follows starts on a fresh line.
void end_progress(PROGRESS_DISPLAY* display);

#endif  // KELDRUN_TOOLS_CLIENTSIM_PROGRESS_H_
