// Starting a program so that the caller learns at once whether it ran: the
// child reports a failed exec through a pipe that a successful exec closes.
#ifndef KELDRUN_TOOLS_SIMSHARED_SPAWN_H_
#define KELDRUN_TOOLS_SIMSHARED_SPAWN_H_

#include <sys/types.h>

namespace simshared {

// The step of spawn_program that failed.
enum class SPAWN_STEP {
  kNone,   // nothing failed
  kPipe,   // the report pipe could not be made
  kFork,   // no child
  kChild,  // the child's set-up or its exec failed
};

// Runs in the child between fork and exec: async-signal-safe calls only.
// Returns 0, or an errno that ends the child unstarted.
using SPAWN_SETUP = int (*)(void* context);

// Forks; the child runs `setup(context)` (when given) and then
// execvp(argv[0], argv). Returns 0 once the child has exec'd, with `pid`
// set; otherwise -errno with `failed` naming the step (a child that failed
// has been reaped).
int spawn_program(char* const* argv, SPAWN_SETUP setup, void* context,
                  pid_t* pid, SPAWN_STEP* failed);

}  // namespace simshared

#endif  // KELDRUN_TOOLS_SIMSHARED_SPAWN_H_
