// Supervising-parent mode (fork_worker): the process forks, the child runs
// the work as an ordinary runtime without the slot, and the parent keeps
// the slot and the client protocol and passes control requests on to the
// child as signals.
#ifndef KELDRUN_RUNTIME_FORK_WORKER_H_
#define KELDRUN_RUNTIME_FORK_WORKER_H_

// Forks. The child clears owns_slot, watch_client, obey_control_messages,
// fork_worker and control_descendants in the stored options and starts
// with them; it returns that start's result. The parent clears
// report_status_by_timer, runs the start up to the heartbeat deadline (on
// failure it kills the child and returns the error) and then supervises the
// child until one of them ends; it does not return then. ERR_FORK (-147) when
// fork fails. Main thread.
int start_forked_worker();

// The parent's loop, every 0.1 seconds: heartbeats from the liveness slot;
// <suspend/> and <resume/> as SIGSTOP and SIGCONT to `child`; <quit/>
// (status 0), <abort/> (194) and a lost client (0) kill the child and end
// the process; every tenth tick a child that has ended makes orvik_finish
// run with the wait status word. Never returns. Main thread.
[[noreturn]] void supervise_worker(int child);

#endif  // KELDRUN_RUNTIME_FORK_WORKER_H_
