/*
 * Formats the task's state as one line of text and shows it on a stream. progress_display_on
 * chooses between rewriting and plain output, show_progress takes each new view, and end_progress
 * closes a line left open on a terminal. The display remembers the text without its time, so plain
 * output grows only when something besides the clock has changed.
 */
#include "tools/clientsim/progress.h"

#include <unistd.h>

namespace {

// Everything after the time, which is what decides a plain line.
std::string progress_body(const PROGRESS_VIEW& view) {
  char fraction[32] = "-";
  char cpu[32] = "-";
  if (view.fraction_done >= 0)
    snprintf(fraction, sizeof(fraction), "%.1f%%", view.fraction_done * 100);
  if (view.cpu_time >= 0) snprintf(cpu, sizeof(cpu), "%.1f s", view.cpu_time);
  std::string text = view.state + "  fraction " + fraction + "  cpu " + cpu;
  // An open request names the state asked for; without one only "off" is mentioned.
  if (view.network_requested) {
    text +=
        view.network_suspended ? "  net off requested" : "  net on requested";
  } else if (view.network_suspended) {
    text += "  net off";
  }
  if (!view.heartbeats) text += "  no heartbeats";
  return text;
}

}  // namespace

std::string progress_text(const PROGRESS_VIEW& view) {
  char at[32];
  snprintf(at, sizeof(at), "[%6.1f s] ", view.at);
  return at + progress_body(view);
}

PROGRESS_DISPLAY progress_display_on(FILE* out) {
  PROGRESS_DISPLAY display;
  display.out = out;
  display.in_place = out && isatty(fileno(out));
  return display;
}

void show_progress(PROGRESS_DISPLAY* display, const PROGRESS_VIEW& view) {
  if (!display->out) return;
  std::string body = progress_body(view);
  if (display->in_place) {
    // Carriage return, the line, then erase what a longer line left.
    fprintf(display->out, "\r%s\033[K", progress_text(view).c_str());
    display->line_open = true;
  } else if (body != display->last_shown) {
    fprintf(display->out, "%s\n", progress_text(view).c_str());
  }
  display->last_shown = body;
  // An in-place line has no newline, so it could stay in the stream's buffer without this flush.
  fflush(display->out);
}

void end_progress(PROGRESS_DISPLAY* display) {
  if (display->out && display->line_open) fputc('\n', display->out);
  display->line_open = false;
  if (display->out) fflush(display->out);
}
