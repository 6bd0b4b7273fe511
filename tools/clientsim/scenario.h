// The scenario: what the client does at which second of the run, or once
// a file shows up in the slot.
//
// Text form, one step per line or separated by ';', '#' starts a comment:
//   <second> <action> [argument...]
//   when <path> <action> [argument...]
// A "when" step fires at the first look at which <path> (relative to the
// slot; no absolute path, no "..") exists, and never before the steps
// written ahead of it; the steps after it wait for it. A timed step still
// counts its second from the start of the run: it fires then, or at once
// after the waiting step before it if that second has passed. Timed steps
// between two "when" steps are ordered by time.
// Actions: suspend, resume, quit, abort, reread_app_info [name=value...],
// network_available, suspend_network on|off, stop_heartbeats (or "stop
// heartbeats"), start_heartbeats (or "start heartbeats"), vanish, signal
// NAME (TERM, INT, HUP, USR1, USR2, KILL, with or without "SIG").
#ifndef KELDRUN_TOOLS_CLIENTSIM_SCENARIO_H_
#define KELDRUN_TOOLS_CLIENTSIM_SCENARIO_H_

#include <string>
#include <vector>

enum SCENARIO_ACTION {
  ACTION_SUSPEND,
  ACTION_RESUME,
  ACTION_QUIT,
  ACTION_ABORT,
  ACTION_REREAD_APP_INFO,
  ACTION_NETWORK_AVAILABLE,
  ACTION_SUSPEND_NETWORK,
  ACTION_STOP_HEARTBEATS,
  ACTION_START_HEARTBEATS,
  ACTION_VANISH,
  ACTION_SIGNAL,
};

struct SCENARIO_STEP {
  double at = 0;                      // scenario seconds after the start
  std::string when;                   // "": timed; else a slot-relative path
  int action = ACTION_SUSPEND;        // a SCENARIO_ACTION
  bool on = true;                     // suspend_network: on or off
  std::vector<std::string> settings;  // reread_app_info: name=value pairs
  int signal = 0;                     // signal: its number
};

// The action's name as written in a scenario, e.g. "suspend_network".
const char* action_name(int action);

// Parses `text` and appends its steps to `steps`, timed steps ordered by
// time up to the next "when" step (steps of the same second keep their
// order). Returns 0, or -22 (EINVAL) with a line
// such as "scenario step 2: unknown action 'sleep'" in `error`; `steps` is
// unchanged then.
int parse_scenario(const std::string& text, std::vector<SCENARIO_STEP>* steps,
                   std::string* error);

#endif  // KELDRUN_TOOLS_CLIENTSIM_SCENARIO_H_
