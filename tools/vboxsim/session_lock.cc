/*
 * Makes two commands collide on one machine by means of a non-blocking flock on a file named after
 * it. take_session runs before the command and fills a HELD_SESSION; finish_session needs the same
 * record afterwards, once the command's output stands in inv->out. The descriptor in the record
 * carries the lock from one call to the other. Without a hold time above zero no file is opened
 * and the output stays as it was.
 */
#include "tools/vboxsim/session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tools/vboxsim/output.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

// The commands that lock the machine, and where its name stands.
size_t machine_argument(const std::vector<std::string>& args) {
  static const char* const kFirst[] = {"showvminfo",   "modifyvm",
                                       "storagectl",   "storageattach",
                                       "bandwidthctl", "snapshot"};
  // Index 0 is the command word itself, so 0 is free to mean that no machine is named.
  if (args.size() < 2) return 0;
  for (const char* c : kFirst) {
    if (args[0] == c) return 1;
  }
  if (args[0] == "sharedfolder" && args.size() >= 3) return 2;
  return 0;
}

double hold_seconds(const SIM_CONFIG& config, const std::string& vm) {
  double hold = 0;
  // The last matching rule wins, and one without name= matches every machine: hold=2 followed by
  // name=web hold=5 gives web 5 seconds and the others 2.
  for (const RULE& r : config.rules) {
    if (r.kind != "session") continue;
    if (r.keys.count("name") && r.keys.at("name") != vm) continue;
    hold = to_double(r.keys.count("hold") ? r.keys.at("hold") : "0");
  }
  return hold;
}

// VirtualBox's listing ends where the getter that found the machine gone
// failed: after the general part with the state, before the storage
// controllers and the bandwidth groups.
std::string cut_listing(const std::string& listing) {
  size_t at = listing.find("\nstoragecontrollername0=");
  // The + 1 keeps the newline that ends the last line left in.
  if (at != std::string::npos) return listing.substr(0, at + 1);
  at = listing.find("\nxhci=");
  if (at == std::string::npos) return listing;
  size_t end = listing.find('\n', at + 1);
  return end == std::string::npos ? listing : listing.substr(0, end + 1);
}

}  // namespace

std::string session_lock_path(const std::string& home, const std::string& vm) {
  std::string safe;
  for (char c : vm) safe += (c == '/' || c == '\0') ? '_' : c;
  return home + "/vboxsim-session-" + safe + ".lock";
}

bool take_session(INVOCATION* inv, const std::string& file,
                  HELD_SESSION* held) {
  size_t at = machine_argument(inv->args);
  if (at == 0) return true;
  const std::string& vm = inv->args[at];
  held->hold = hold_seconds(inv->config, vm);
  if (held->hold <= 0) return true;
  held->reader = inv->args[0] == "showvminfo";
  int fd = open(session_lock_path(inv->config.home, vm).c_str(),
                O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Without a lock file the command still runs, just without a session.
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    held->collided = true;
    if (held->reader) return true;
    print_session_locked(version_of(inv), vm,
                         "LockMachine(a->session, LockType_Write)", file,
                         &inv->out);
    return false;
  }
  std::string pid = fmt("%d\n", static_cast<int>(getpid()));
  // Emptied only under the lock, so a caller that collides cannot wipe the holder's pid.
  if (ftruncate(fd, 0) != 0 || write(fd, pid.data(), pid.size()) < 0) {
    // The pid is only a sign for tests; the lock holds without it.
  }
  held->fd = fd;
  return true;
}

void finish_session(INVOCATION* inv, HELD_SESSION* held) {
  if (held->fd >= 0) {
    sleep_for(held->hold);
    // Cleared before the unlock, since afterwards the file may already name the next holder.
    if (ftruncate(held->fd, 0) != 0) {
      // As above: the pid is only a sign.
    }
    flock(held->fd, LOCK_UN);
    close(held->fd);
    held->fd = -1;
  }
  // A showvminfo that failed by itself keeps its own error and status.
  if (!held->reader || !held->collided || inv->out.status != 0) return;
  std::string listing;
  for (const OUTPUT_CHUNK& c : inv->out.chunks) {
    if (c.fd == 1) listing += c.text;
  }
  inv->out.chunks.clear();
  COM_ERROR e;
  e.messages.push_back("The object is not ready");
  e.code = {"E_ACCESSDENIED", 0x80070005u};
  e.component = "SessionMachine";
  e.interface = "IMachine";
  e.context = "COMGETTER(BandwidthControl)(bwCtrl.asOutParam())";
  e.line = 2695;
  e.file = "VBoxManageInfo.cpp";
  print_com_error(version_of(inv), e, &inv->out);
  inv->out.out(cut_listing(listing));
  inv->out.status = 1;
}

}  // namespace vboxsim
