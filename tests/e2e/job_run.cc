/*
 * Sets up a slot whose disk image is a shell script, then answers questions about a run from the
 * simulator's calls, the log and the state file. SetUp installs a guest that only sleeps; a test
 * that needs more calls set_guest before it starts the run.
 */
#include "tests/e2e/job_run.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/state_file.h"

void JOB_RUN_TEST::SetUp() {
  SIM_CLIENT_TEST::SetUp();
  task = slot + "/slot";
  linked = {"vm_image.vdi"};  // a link keeps the script executable
  set_guest("exec sleep 600\n");
}

void JOB_RUN_TEST::set_guest(const std::string& body) {
  write_file("vm_image.vdi",
             "#!/bin/sh\nshared=$VBOXSIM_SHARED_SHARED\n" + body);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(chmod("vm_image.vdi", 0755), 0);
}

int JOB_RUN_TEST::calls_with(const std::vector<std::string>& words) {
  int count = 0;
  for (const std::string& call : calls()) {
    bool all = true;
    for (const std::string& w : words) {
      // The quotes make a word match a whole argument, so "take" is not found in "takeover". The
      // order of the words does not matter.
      if (call.find("\"" + w + "\"") == std::string::npos) all = false;
    }
    if (all) count++;
  }
  return count;
}

double JOB_RUN_TEST::saved_elapsed() const {
  int result = 0;
  VBOX_CHECKPOINT state = read_state(task + "/vbox_checkpoint.xml", &result);
  return result == 0 ? state.elapsed_time : -1;
}

bool JOB_RUN_TEST::registry_is_empty() {
  std::string vms = vboxmanage("list vms");
  std::string running = vboxmanage("list runningvms");
  std::string disks = vboxmanage("list hdds");
  EXPECT_EQ(vms, "");
  EXPECT_EQ(running, "");
  EXPECT_EQ(disks, "");
  return vms.empty() && running.empty() && disks.empty();
}

int JOB_RUN_TEST::log_count(const std::string& text) const {
  std::istringstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Only the first "): " ends the prefix, so `text` may hold one itself, as "VBOX_JOB::parse():
    // ..." does.
    size_t at = line.find("): ");
    if (at != std::string::npos && line.substr(at + 3) == text) count++;
  }
  return count;
}

std::string job_with(const std::string& extra) {
  return "<vbox_job>\n<os_name>Linux26</os_name>\n"
         "<memory_size_mb>64</memory_size_mb>\n"
         "<enable_shared_directory/>\n" +
         extra + "</vbox_job>\n";
}
