// The short job the kill-and-restart test runs, and the moments at which
// it kills keldrun.
#ifndef KELDRUN_TESTS_E2E_KILL_MOMENTS_H_
#define KELDRUN_TESTS_E2E_KILL_MOMENTS_H_

#include <string>
#include <vector>

// The guest works in steps of 2 seconds, so a run killed within a second
// or two adds little, and a job takes many kills before it is done.
constexpr int kSteps = 30;

// The demo job's guest, shorter: its step count lives in the shared folder,
// so a restarted guest goes on where it stopped.
std::string kill_guest_script();
// The demo job with checkpoints every 2 seconds.
std::string kill_job_text();

// Log lines the moments wait for. The first pass of the loop applies the
// client's preferences.
constexpr char kLoop[] = "Preference change detected";
constexpr char kOnline[] = "Reporting VM Process ID to ORVIK.";
constexpr char kCheckpointed[] = "Checkpoint completed.";

// What a moment needs of the slot before the start.
enum NEEDS {
  ANY = 0,
  FRESH = 1,     // the VM is built: none registered, or one half built
  LEFT = 2,      // the VM left running: bring-up powers it off
  RESTORES = 4,  // the state file has CPU time: the snapshot is restored
  LONG = 8,      // a checkpoint of the loop: ~20 s into a run
  QUIT = 16,     // the client asks the program to quit
  DONE = 32,     // the guest wrote its completion file
};

// A moment to kill at: once `after_log` is in this run's log, while a
// command with the words of `command` runs, when the state file's
// replacement is opened, or else `jitter_ms` at most after the log line.
struct MOMENT {
  const char* name;
  int needs;
  const char* after_log;
  const char* command;  // VBoxManage's arguments, some of them, in order
  bool state_file;
  int jitter_ms;
  int weight;
};

// Every moment.
const std::vector<MOMENT>& moments();
// The words of a MOMENT's command.
std::vector<std::string> words_of(const char* text);

#endif  // KELDRUN_TESTS_E2E_KILL_MOMENTS_H_
