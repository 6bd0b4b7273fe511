// The machine's session as the commands that read or change a machine take
// it: VirtualBox locks a machine that is off exclusively even for
// showvminfo, so two callers at one time collide. Off unless the rules
// file has a "session hold=SECONDS" line (name= limits it to one machine).
#ifndef KELDRUN_TOOLS_VBOXSIM_SESSION_LOCK_H_
#define KELDRUN_TOOLS_VBOXSIM_SESSION_LOCK_H_

#include <string>

#include "tools/vboxsim/commands.h"

namespace vboxsim {

struct HELD_SESSION {
  int fd = -1;          // the machine's lock file while held
  double hold = 0;      // seconds to keep it after the command ran
  bool reader = false;  // showvminfo: a collision cuts its listing
  bool collided = false;
};

// Takes the session of the machine the command names, when a session rule
// applies. A writer that finds it taken prints VirtualBox's lock refusal
// and returns false (the command must not run); a reader runs anyway and
// finish_session then turns its answer into the failed read. `file` is the
// command's source file for the refusal's Context line.
bool take_session(INVOCATION* inv, const std::string& file, HELD_SESSION* held);
// Keeps the session for the hold time, releases it and, for a reader that
// collided, leaves the listing cut where VirtualBox's read failed.
void finish_session(INVOCATION* inv, HELD_SESSION* held);
// The file the session of machine `vm` is held on (it names the holder's
// pid while held).
std::string session_lock_path(const std::string& home, const std::string& vm);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_SESSION_LOCK_H_
