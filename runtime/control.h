// Control requests from the client, the liveness watch, checkpoint timing
// and protected sections. The control lock orders the timer thread's
// handling of a control message against the end of a protected section, so
// that a suspend arriving meanwhile is either deferred or applied.
#ifndef KELDRUN_RUNTIME_CONTROL_H_
#define KELDRUN_RUNTIME_CONTROL_H_

#include <mutex>

// The one control lock, for std::lock_guard or std::unique_lock. Also
// serialises the upload-status list and the pending display addresses
// between the two threads. The main thread marks itself while it waits for
// or holds the lock, so that the alarm handler never parks it there: the
// timer thread would then wait on the lock for the resume it is to apply,
// and the process would never go on. The handler leaves such a park to the
// main thread's release of the lock.
class CONTROL_LOCK {
 public:
  void lock();
  void unlock();  // on the main thread, may park it (see above)

 private:
  std::mutex mutex;
};
CONTROL_LOCK& control_lock();

// The alarm handler's park, with act_on_control: while suspended outside a
// protected section, sleeps in 1-second steps; while the main thread holds
// the control lock, only marks the park for the lock's release. Main
// thread: the alarm handler, and the lock's release.
void park_while_suspended();

// Applies one control_in message (suspend, resume, quit, abort, reread,
// network available) under the control lock. With act_on_control, a quit
// or abort outside a protected section asks for an exit; false then (the
// timer thread ends). Timer thread.
bool handle_control_message(const char* message);

// Applies one liveness_in message: heartbeat, wss, max_wss and
// suspend_network (cleared first). Timer thread.
void handle_liveness_message(const char* message);

// True when the client process has gone (probed every 100 ticks when the
// init data names it) or, without a client pid, when the heartbeat deadline
// has passed; prints why. Timer thread.
bool client_gone();

// Stores `status` and then sets the exit request the alarm handler acts on.
void request_exit(int status);

// Stops the descendants when control_descendants is set; with `wait`,
// sleeps in 1-second steps while suspended.
void hold_while_suspended(bool wait);

// Seconds between checkpoints: the larger of the application minimum and
// the init data's checkpoint_period in whole seconds; 300 when that is 0.
int checkpoint_period();
// Stores the application minimum; a larger value also raises the running
// countdown. Main thread.
void raise_checkpoint_interval(int seconds);
// True when the period has elapsed; it then enters the protected section.
// Main thread.
bool checkpoint_due();
// Records the checkpoint's CPU time, restarts the countdown, leaves the
// protected section and clears the due flag. 0. Main thread; may end the
// process (leave_protected_section).
int checkpoint_done();

// Protected sections nest; a suspend, quit or abort that arrives inside one
// waits for the outermost to end. Main thread. With act_on_control, leaving
// the outermost section ends the process for a pending quit, lost client
// (status 0) or abort (194), and parks the thread for a deferred suspend.
void enter_protected_section();
void leave_protected_section();

#endif  // KELDRUN_RUNTIME_CONTROL_H_
