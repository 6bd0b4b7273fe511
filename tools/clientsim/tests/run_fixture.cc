/*
 * Runs the simulator against a stub program in ./slot and gathers what the run left behind. The
 * summary comes back through a temporary stream, while the stub's log and the segment key are read
 * from files in the slot. TearDown looks up that key and checks for a leftover segment before the
 * base class's TearDown runs.
 */
#include "tools/clientsim/tests/run_fixture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <sstream>

#include "tools/clientsim/mailbox.h"

bool remove_leftover_segment(int key) {
  // Key 0 is IPC_PRIVATE, which never finds an existing segment, and is also what shm_key_in_slot
  // gives for no key; -1 marks a run on a mapped file.
  if (key == 0 || key == -1) return false;
  // Without IPC_CREAT this only looks the key up, and size 0 accepts a segment of whatever size.
  int id = shmget(key, 0, 0);
  if (id < 0) return false;
  shmctl(id, IPC_RMID, nullptr);
  return true;
}

void CLIENTSIM_RUN_TEST::SetUp() { SLOT_DIR_TEST::SetUp(); }

void CLIENTSIM_RUN_TEST::TearDown() {
  int key = shm_key_in_slot();
  EXPECT_FALSE(remove_leftover_segment(key)) << "segment " << key << " left";
  SLOT_DIR_TEST::TearDown();
}

CLIENTSIM_OPTIONS CLIENTSIM_RUN_TEST::stub_options(
    const std::vector<std::string>& script) {
  CLIENTSIM_OPTIONS opt;
  opt.slot = "slot";
  opt.second = TEST_SECOND;
  opt.timeout = 60;
  opt.stop_grace = 0.5;
  opt.show_progress = false;
  opt.program = {CLIENTSIM_APP_STUB, "--second", std::to_string(TEST_SECOND)};
  opt.program.insert(opt.program.end(), script.begin(), script.end());
  return opt;
}

RUN_RESULT CLIENTSIM_RUN_TEST::run(CLIENTSIM_OPTIONS opt) {
  FILE* out = tmpfile();
  opt.out = out;
  RUN_RESULT result;
  std::string error;
  EXPECT_EQ(run_client(opt, &result, &error), 0) << error;
  summary.clear();
  if (out) {
    rewind(out);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), out)) > 0) summary.append(buf, n);
    fclose(out);
  }
  return result;
}

std::vector<APP_LOG_LINE> CLIENTSIM_RUN_TEST::app_log(const std::string& what) {
  std::vector<APP_LOG_LINE> lines;
  std::istringstream in(read_file("slot/app_log.txt"));
  for (std::string line; std::getline(in, line);) {
    APP_LOG_LINE l;
    std::istringstream words(line);
    std::string at;
    words >> at >> l.what;
    std::getline(words, l.text);
    // Drops just the separator, so further leading spaces stay part of the text.
    if (!l.text.empty() && l.text[0] == ' ') l.text.erase(0, 1);
    l.at = strtod(at.c_str(), nullptr);
    if (what.empty() || l.what == what) lines.push_back(l);
  }
  return lines;
}

int CLIENTSIM_RUN_TEST::shm_key_in_slot() {
  std::string init = read_file("slot/init_data.xml");
  size_t pos = init.find("<shm_key>");
  if (pos == std::string::npos) return 0;
  return int(strtol(init.c_str() + pos + 9, nullptr, 10));
}
