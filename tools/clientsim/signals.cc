/*
 * Handles signals sent to the simulator itself. A stop signal is only stored, for the caller to
 * poll with stop_signal_received; a crash signal cleans up from values that remove_on_crash stored
 * beforehand, then lets the process die. Installing saves the earlier handlers in previous, and
 * restoring reads them back in the same order.
 */
#include "tools/clientsim/signals.h"

#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int HANDLED_COUNT = 3 + 5 + 1;  // stop, crash, SIGPIPE

volatile sig_atomic_t stop_signal = 0;
// Read by the crash handler; written before it can need them.
volatile sig_atomic_t crash_shmid = -1;
volatile sig_atomic_t crash_stand_in = 0;
volatile sig_atomic_t crash_program = 0;
char crash_path[4096];

struct sigaction previous[HANDLED_COUNT];
bool installed = false;

void on_stop_signal(int sig) { stop_signal = sig; }

void on_crash_signal(int sig) {
  if (crash_shmid >= 0) shmctl(crash_shmid, IPC_RMID, nullptr);
  if (crash_path[0]) unlink(crash_path);
  // Only positive ids are passed on, since kill with 0 would signal the simulator's whole process
  // group.
  if (crash_stand_in > 0) kill(pid_t(crash_stand_in), SIGKILL);
  if (crash_program > 0) kill(pid_t(crash_program), SIGKILL);
  // With the default action back, the raised signal ends the process once this handler returns, so
  // its parent still sees the real cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

void set_handler(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  // The flags stay 0, without SA_RESTART, so a stop signal can interrupt a blocking call.
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, old);
}

}  // namespace

void install_signal_handlers() {
  if (installed) return;
  stop_signal = 0;
  int i = 0;
  for (int sig : stop_signals) set_handler(sig, on_stop_signal, &previous[i++]);
  for (int sig : crash_signals)
    set_handler(sig, on_crash_signal, &previous[i++]);
  set_handler(SIGPIPE, SIG_IGN, &previous[i]);
  installed = true;
}

void restore_signal_handlers() {
  if (!installed) return;
  int i = 0;
  for (int sig : stop_signals) sigaction(sig, &previous[i++], nullptr);
  for (int sig : crash_signals) sigaction(sig, &previous[i++], nullptr);
  sigaction(SIGPIPE, &previous[i], nullptr);
  installed = false;
}

int stop_signal_received() { return stop_signal; }

void remove_on_crash(const CLIENT_SEGMENT& seg, pid_t stand_in, pid_t program) {
  snprintf(crash_path, sizeof(crash_path), "%s", seg.mmap_path.c_str());
  crash_shmid = seg.shmid;
  crash_stand_in = stand_in;
  crash_program = program;
}

// Belongs after the cleanup; otherwise a later crash could kill an unrelated process that reuses
// an old pid.
void forget_on_crash() {
  crash_shmid = -1;
  crash_stand_in = 0;
  crash_program = 0;
  crash_path[0] = '\0';
}
