// Signals of the simulator itself. SIGINT, SIGTERM and SIGHUP only set a
// flag, so that the run loop stops the program and cleans up; a crash of the
// simulator still removes the segment and the stand-in before it dies.
#ifndef KELDRUN_TOOLS_CLIENTSIM_SIGNALS_H_
#define KELDRUN_TOOLS_CLIENTSIM_SIGNALS_H_

#include <sys/types.h>

#include "tools/clientsim/mailbox.h"

// Installs the handlers (and ignores SIGPIPE), keeping the previous ones.
void install_signal_handlers();
// Puts the previous handlers back.
void restore_signal_handlers();
// The stop signal that arrived since install_signal_handlers, or 0.
int stop_signal_received();

// What a crashing simulator removes (the segment) and kills (the stand-in
// and the program, 0 for none); cleared by forget_on_crash.
void remove_on_crash(const CLIENT_SEGMENT& seg, pid_t stand_in, pid_t program);
void forget_on_crash();

#endif  // KELDRUN_TOOLS_CLIENTSIM_SIGNALS_H_
