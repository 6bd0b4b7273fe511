/*
 * Runs VBoxManage for one side of the comparison and turns its answers into text that can be
 * compared. enter_side() points the PATH, the VirtualBox variables, the working directory and the
 * command recorder of the whole process at one side, and leave_side() undoes that, so only one
 * side can be entered at a time. run_on_side() belongs between the two, because its child inherits
 * that environment. read_view() then picks the lines that count and passes them through
 * normalized(). An empty socket_id marks the simulator.
 */
#include "tests/vm/vboxdiff/vbox_sides.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/support/golden_file.h"
#include "tests/support/slot_dir.h"
#include "vm/shell_command.h"
#include "vm/vbm_popen.h"
#include "vm/vbm_recorder.h"

namespace {

// Filled by the first enter_side() and kept from then on; while it is empty, leave_side() has
// nothing to restore.
std::string saved_path;
std::string saved_dir;

// What the simulator is told of the host that the real program runs on:
// no extension pack, no guest additions image.
const char kSimulatorRules[] =
    "set version 7.0.10\n"
    "host no_extpack\n"
    "host no_guest_additions\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

void make_side(VBOX_SIDE& side, const std::string& root) {
  side.root = root;
  side.slot = root + "/slot";
  side.home = root + "/home";
  // mkdir makes a single level, so the parent of root must exist and root has to come before the
  // two folders in it.
  mkdir(root.c_str(), 0755);
  mkdir(side.slot.c_str(), 0755);
  mkdir(side.home.c_str(), 0755);
  if (side.socket_id.empty()) {
    write_file(side.home + "/vboxsim-rules.txt", kSimulatorRules);
  }
}

void enter_side(VBOX_SIDE& side) {
  // Saved once only. Entering a second side therefore starts from the original PATH and does not
  // stack one bin_dir upon another.
  if (saved_path.empty()) {
    const char* path = getenv("PATH");
    saved_path = path ? path : "/usr/bin:/bin";
    char dir[4096];
    saved_dir = getcwd(dir, sizeof dir) ? dir : "/";
  }
  // The side's directory goes in front, so that a bare VBoxManage in a command finds this side's
  // program first.
  setenv("PATH", (side.bin_dir + ":" + saved_path).c_str(), 1);
  setenv("VBOX_USER_HOME", side.home.c_str(), 1);
  setenv("LC_ALL", "C", 1);
  if (side.socket_id.empty()) {
    unsetenv("VBOX_IPC_SOCKETID");
  } else {
    setenv("VBOX_IPC_SOCKETID", side.socket_id.c_str(), 1);
  }
  if (chdir(side.slot.c_str()) != 0) perror(side.slot.c_str());
  // The recorder keeps this address, so the side must neither move nor end before leave_side().
  VBOX_SIDE* current = &side;
  set_vbm_recorder(
      [current](const std::string& command, bool, std::string& output) {
        COMMAND_RUN run;
        COMMAND_WATCH watch;
        watch.time_limit = kVbmTimeLimit;
        output.clear();
        // The recorder runs the command itself, so the controller carries on with this side's own
        // answer while a copy of it is kept for the test.
        run_command_line(command, watch, output, run);
        current->calls.push_back({command, run.exit_status, output});
        return result_code_of(output);
      });
}

void leave_side() {
  set_vbm_recorder(nullptr);
  if (saved_path.empty()) return;
  setenv("PATH", saved_path.c_str(), 1);
  unsetenv("VBOX_USER_HOME");
  unsetenv("VBOX_IPC_SOCKETID");
  if (chdir(saved_dir.c_str()) != 0) perror(saved_dir.c_str());
}

VBOX_CALL run_on_side(const VBOX_SIDE& side, const std::string& args) {
  VBOX_CALL call;
  call.command = "VBoxManage -q " + args;
  // Error output is merged in, because read_view() looks for the error lines in the same text.
  FILE* pipe =
      popen((side.bin_dir + "/VBoxManage -q " + args + " 2>&1").c_str(), "r");
  if (!pipe) return call;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) {
    call.output.append(buf, n);
  }
  int status = pclose(pipe);
  // A program ended by a signal has no exit status and gets -1, which read_view() shows as
  // "other".
  call.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return call;
}

void wait_for_service_end(const VBOX_SIDE& side) {
  if (side.socket_id.empty()) return;
  const std::string dir = "/tmp/.vbox-" + side.socket_id + "-ipc";
  // The lock names the service daemon of this socket id; it ends once
  // the VirtualBox service, its last client, has ended.
  int pid = atoi(read_file(dir + "/lock").c_str());
  // Signal 0 only asks whether the process exists. 1200 rounds of 50 ms make a limit of about 60
  // seconds.
  for (int i = 0; pid > 0 && i < 1200 && kill(pid, 0) == 0; ++i) {
    usleep(50 * 1000);
  }
  // The files go first, as rmdir removes only an empty directory.
  for (const char* file : {"/lock", "/ipcd"}) unlink((dir + file).c_str());
  rmdir(dir.c_str());
}

std::string normalized(const VBOX_SIDE& side, const std::string& text) {
  static const std::regex uuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{"
      "12}");
  static const std::regex time(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z?");
  static const std::regex revision("([0-9]+\\.[0-9]+\\.[0-9]+)r[0-9]+");
  std::string t = replace_all(text, side.slot, "$SLOT");
  t = replace_all(t, side.home, "$HOME");
  t = std::regex_replace(t, uuid, "<uuid>");
  t = std::regex_replace(t, time, "<time>");
  // Keeps the version and hides the build: 7.0.10r123 becomes 7.0.10r<rev>.
  return std::regex_replace(t, revision, "$1r<rev>");
}

std::string read_view(const VBOX_SIDE& side, const VBOX_CALL& call) {
  const std::string& out = call.output;
  const std::string& cmd = call.command;
  std::string view;
  auto add = [&](const std::string& item) {
    view += normalized(side, item) + "\n";
  };
  // Statuses other than 0, 1 and 2 share one word, so 3 and -1 compare as equal.
  add("exit status " + std::string(call.exit_status == 0   ? "0"
                                   : call.exit_status == 1 ? "1"
                                   : call.exit_status == 2 ? "2 (syntax)"
                                                           : "other"));
  char code[32];
  snprintf(code, sizeof code, "result code 0x%08x",
           static_cast<unsigned>(result_code_of(out)));
  add(code);
  for (const char* word :
       {"VBOX_E_FILE_ERROR", "VBOX_E_OBJECT_NOT_FOUND",
        "does not match the value", "does not have any snapshots",
        "RPC_S_SERVER_UNAVAILABLE", "kernel driver not"}) {
    if (has(out, word)) add(std::string("holds ") + word);
  }
  std::vector<std::string> lines = lines_of(out);
  for (const std::string& line : lines) {
    // Detail and context lines are left out; the result code is already in the view on its own.
    if (starts_with(line, "VBoxManage: error:") &&
        !has(line, "error: Details: code") && !has(line, "error: Context:")) {
      add(line);
    }
  }
  bool in_users = false;
  for (const std::string& line : lines) {
    bool take = false;
    if (has(cmd, " --version")) {
      take = !starts_with(line, "VBoxManage") && !line.empty();
    } else if (has(cmd, " list hostinfo")) {
      take = has(line, "Processor count:");
    } else if (has(cmd, " list extpacks")) {
      take = starts_with(line, "Extension Packs:") ||
             starts_with(line, "Pack no.") || starts_with(line, "Usable:");
    } else if (has(cmd, " list systemproperties")) {
      take = has(line, "Default Guest Additions ISO:");
    } else if (has(cmd, " list bridgedifs")) {
      take = starts_with(line, "Name:");
    } else if (has(cmd, " showvminfo ") && has(cmd, "--machinereadable")) {
      take = starts_with(line, "VMState=") || starts_with(line, "name=");
    } else if (has(cmd, " showhdinfo ")) {
      // Set before the test below, so that a user named on the heading line itself counts, as do
      // those on the lines after it.
      if (starts_with(line, "In use by VMs:")) in_users = true;
      take = starts_with(line, "State:") || (in_users && has(line, "(UUID: "));
    } else if (has(cmd, " snapshot ") && has(cmd, " list")) {
      take = has(line, "(UUID: ");
    }
    if (take) add(line);
  }
  return view;
}

std::string listing_value(const std::string& listing, const std::string& key) {
  // The added newline lets a key on the first line match like any other. Ending the search with
  // the equals sign keeps VMState from matching VMStateChangeTime. The value keeps its quotes.
  const std::string text = "\n" + listing;
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}
