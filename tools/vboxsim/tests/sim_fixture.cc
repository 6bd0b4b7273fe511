/*
 * Runs each test against the simulated VBoxManage in a private home directory, with delays cut to
 * fractions of a second. SetUp passes the configuration through environment variables, which every
 * command started by vbm inherits. The other members build on vbm or read files the simulator
 * leaves behind. The free functions quote arguments for the shell and pick values out of listings
 * or make them comparable.
 */
#include "tools/vboxsim/tests/sim_fixture.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace vboxsim {

// The base SetUp comes first because the paths here are built from slot. The simulator's directory
// goes in front of PATH so that it is found before an installed VBoxManage.
void SIM_TEST::SetUp() {
  SLOT_DIR_TEST::SetUp();
  home = slot + "/vbox home";
  setenv("VBOX_USER_HOME", home.c_str(), 1);
  std::string path = std::string(VBOXSIM_BIN_DIR) + ":" + getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  unsetenv("VBOXSIM_RULES");
  unsetenv("VBOXSIM_VERSION");
  setenv("VBOXSIM_START_DELAY", "0.05", 1);
  setenv("VBOXSIM_RESTORE_DELAY", "0.05", 1);
  setenv("VBOXSIM_SAVE_DELAY", "0.05", 1);
  setenv("VBOXSIM_SNAPSHOT_DELAY", "0.02", 1);
  setenv("VBOXSIM_POLL_INTERVAL", "0.01", 1);
}

// The cleanup command runs before the base class tears down, while the slot and the environment it
// needs are still in place.
void SIM_TEST::TearDown() {
  vbm("vboxsim-cleanup");
  SLOT_DIR_TEST::TearDown();
}

// The arguments pass through a shell, so names and paths must go through dq. Output holds stdout
// and stderr together. The status is -1 if the shell did not exit normally.
RUN_RESULT SIM_TEST::vbm(const std::string& args) {
  RUN_RESULT r;
  std::string cmd = "VBoxManage -q " + args + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) r.output.append(buf, n);
  int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void SIM_TEST::rules(const std::string& text) {
  mkdir(home.c_str(), 0755);
  write_file(home + "/vboxsim-rules.txt", text);
}

// Leaves a registered machine with an IDE controller and an image on port 0, device 0. An empty
// guest gives 4096 zero bytes; any other text becomes the image's content and the file is made
// executable.
void SIM_TEST::make_vm(const std::string& name, const std::string& guest) {
  ASSERT_EQ(vbm("createvm --name " + dq(name) + " --basefolder " + dq(slot) +
                " --ostype \"Linux26\" --register")
                .status,
            0);
  ASSERT_EQ(vbm("storagectl " + dq(name) +
                " --name \"Hard Disk Controller\" --add \"ide\" "
                "--controller \"PIIX4\" ")
                .status,
            0);
  std::string image = slot + "/" + name + ".img";
  write_file(image, guest.empty() ? std::string(4096, '\0') : guest);
  if (!guest.empty()) chmod(image.c_str(), 0755);
  RUN_RESULT r = vbm("storageattach " + dq(name) +
                     " --storagectl \"Hard Disk Controller\" --port 0 "
                     "--device 0 --type hdd --setuuid \"\" --medium " +
                     dq(image));
  ASSERT_EQ(r.status, 0) << r.output;
}

std::string SIM_TEST::state(const std::string& vm) {
  return mr_value(vbm("showvminfo " + dq(vm) + " --machinereadable").output,
                  "VMState");
}

// Returns the last state seen, even on timeout, so the caller must compare it and a failure shows
// where the machine stuck. The state is read at least once, whatever the limit.
std::string SIM_TEST::wait_state(const std::string& vm, const std::string& want,
                                 double seconds) {
  struct timespec t0, t;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  std::string last;
  while (true) {
    last = state(vm);
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (last == want ||
        (t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) / 1e9 > seconds) {
      return last;
    }
    usleep(10000);
  }
}

std::string SIM_TEST::vm_log(const std::string& vm) {
  return read_file(slot + "/" + vm + "/Logs/VBox.log");
}

std::string SIM_TEST::command_log() {
  return read_file(home + "/vboxsim-commands.log");
}

// The added newline lets a key on the first line match and stops "State" from matching inside
// "VMState". Missing keys and unquoted values both give "".
std::string mr_value(const std::string& listing, const std::string& key) {
  std::string head = "\n" + key + "=\"";
  std::string text = "\n" + listing;
  size_t at = text.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return text.substr(at, text.find('"', at) - at);
}

std::string sample(const std::string& file) {
  return read_file(std::string(VBOXSIM_SAMPLES_DIR) + "/" + file);
}

std::string normalize(const std::string& text) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  static const std::regex line("at line [0-9]+");
  return std::regex_replace(std::regex_replace(text, uuid, "<uuid>"), line,
                            "at line <n>");
}

// Escapes the four characters that stay special within double quotes in a shell: a$b becomes
// "a\$b".
std::string dq(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace vboxsim
