/*
 * Supplies the data for the kill-and-restart test: a guest shell script, the job description that
 * goes with it, and a weighted table of points at which to kill keldrun. The script and the job
 * agree only through file names in the shared folder, so a name changed in one must change in the
 * other. The test filters the table by the slot's state, then splits the chosen row's command into
 * words to match against running processes.
 */
#include "tests/e2e/kill_moments.h"

#include <sstream>

std::string kill_guest_script() {
  // Each put writes a dot file and renames it, so a reader finds the old text or the new, not half
  // of it. A guest restarted with steps_done at 12 goes on with step 13; at 30 it skips the loop
  // and writes completed again. The last sleep keeps the guest running after that.
  return "#!/bin/sh\n"
         "shared=$VBOXSIM_SHARED_SHARED\n"
         "steps=" +
         std::to_string(kSteps) +
         "\n"
         "put() { printf \"$2\" > \"$shared/.$1.tmp\" && "
         "mv \"$shared/.$1.tmp\" \"$shared/$1\"; }\n"
         "step=$(cat \"$shared/steps_done\" 2>/dev/null || echo 0)\n"
         "while [ \"$step\" -lt \"$steps\" ]; do\n"
         "  sleep 2\n"
         "  step=$((step + 1))\n"
         // Read back by the next start: a truncated file would count as
         // done.
         "  put steps_done \"$step\\n\"\n"
         "  put progress \"0.$((step * 100 / steps))\\n\"\n"
         "  touch \"$shared/heartbeat\"\n"
         "  [ \"$step\" -eq 10 ] && put results_trickle "
         "\"<step>10</step>\\n\"\n"
         "  [ \"$step\" -eq 20 ] && put result.dat \"partial\\n\"\n"
         "done\n"
         "put completed \"0\\n1\\nAll $steps steps done.\\n\"\n"
         "exec sleep 600\n";
}

std::string kill_job_text() {
  return "<vbox_job>\n"
         "  <os_name>Linux26_64</os_name>\n"
         "  <memory_size_mb>256</memory_size_mb>\n"
         "  <enable_shared_directory/>\n"
         "  <fraction_done_filename>progress</fraction_done_filename>\n"
         "  <heartbeat_filename>heartbeat</heartbeat_filename>\n"
         "  <minimum_heartbeat_interval>300</minimum_heartbeat_interval>\n"
         "  <trickle_trigger_file>results_trickle</trickle_trigger_file>\n"
         "  <intermediate_upload_file>result.dat</intermediate_upload_file>\n"
         "  <completion_trigger_file>completed</completion_trigger_file>\n"
         "  <enable_vm_savestate_usage/>\n"
         "  <minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n"
         "</vbox_job>\n";
}

// A row's weight is its number of entries in the draw: in a fresh slot, pick(FRESH) chooses VM
// creation 4 times in 13. LONG rows are taken in turn instead, whatever their weight. Keep at
// least one LONG row, since next_long() divides by their count, and one ANY row, since pick(0)
// calls itself again when nothing fits.
const std::vector<MOMENT>& moments() {
  static const std::vector<MOMENT> table = {
      // clang-format off
      {"start-up", ANY, "", "", false, 40, 3},
      {"bring-up: host detection", ANY, "", "list hostinfo", false, 0, 2},
      {"bring-up: VM creation", FRESH, "", "createvm", false, 0, 4},
      {"bring-up: VM settings", FRESH, "", "modifyvm --cpus", false, 0, 3},
      {"bring-up: disk attachment", FRESH, "", "storageattach", false, 0, 3},
      {"bring-up: shared folder", FRESH, "", "sharedfolder add", false, 0, 3},
      {"bring-up: power-off of the VM left running", LEFT, "",
       "controlvm poweroff", false, 0, 4},
      {"bring-up: snapshot restore", RESTORES, "", "snapshot restorecurrent",
       false, 0, 4},
      {"bring-up: VM start", ANY, "", "startvm", false, 0, 4},
      {"bring-up: online wait", ANY, kOnline, "", false, 300, 3},
      {"state file: hand-over", ANY, kOnline, "", true, 0, 4},
      {"loop", ANY, kLoop, "", false, 2000, 4},
      {"loop: VM query", ANY, kLoop, "showvminfo", false, 0, 3},
      {"snapshot: checkpoint pause", LONG, kLoop, "controlvm pause", false, 0,
       1},
      {"snapshot: checkpoint", LONG, kLoop, "snapshot take", false, 0, 1},
      {"snapshot: pruning", LONG, kCheckpointed, "snapshot list", false, 0, 1},
      {"state file: checkpoint", LONG, kCheckpointed, "", true, 0, 1},
      {"snapshot: on quit", QUIT, kLoop, "snapshot take", false, 0, 3},
      {"state file: on quit", QUIT, kCheckpointed, "", true, 0, 3},
      {"loop: save state on quit", QUIT, kLoop, "controlvm savestate", false,
       0, 2},
      {"tear-down: VM removal", DONE, "VM Completion File Detected.",
       "unregistervm", false, 0, 6},
      {"tear-down: the pause after it", DONE,
       "Removing virtual disk drive from VirtualBox.", "", false, 4000, 6},
      // clang-format on
  };
  // Callers hold pointers and references to rows across a whole run, which the static table keeps
  // valid.
  return table;
}

// Empty text gives an empty list, which run() takes as no command to wait for.
std::vector<std::string> words_of(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}
