// The runtime's timer thread and SIGALRM handler. The thread ticks every 0.1
// seconds (sleep_seconds, so tests drive it on a manual clock): it reads the
// client's mailboxes, keeps runtime_status, watches the client, counts the
// checkpoint period down and posts queued messages. The alarm handler runs
// on the main thread, samples CPU usage and carries out exits the timer
// thread asks for.
#ifndef KELDRUN_RUNTIME_TIMER_H_
#define KELDRUN_RUNTIME_TIMER_H_

#include <atomic>

using TICK_CALLBACK = void (*)();

// Timer state shared by the two threads and the alarm handler. Each field
// is one atomic value; the comment says who writes it.
struct TIMER_STATE {
  std::atomic<int> tick_count{0};     // timer thread; ticks since start
  std::atomic<int> running_ticks{0};  // timer thread; ticks not suspended
  std::atomic<bool> checkpoint_is_due{false};  // timer sets, driver clears
  std::atomic<int> protected_depth{0};         // driver; never below 0
  // Timer thread and leave_protected_section, under the control lock.
  std::atomic<bool> suspend_deferred{false};
  std::atomic<int> exit_status{0};            // timer, before exit_requested
  std::atomic<bool> exit_requested{false};    // timer; alarm handler reads
  std::atomic<bool> want_network{false};      // driver
  std::atomic<bool> network_available{true};  // driver clears, timer sets
  std::atomic<double> bytes_sent{0};          // driver; for timer reports
  std::atomic<double> bytes_received{0};      // driver; for timer reports
  std::atomic<int> min_checkpoint_period{0};  // driver; seconds
  std::atomic<TICK_CALLBACK> tick_callback{nullptr};  // driver
  std::atomic<double> sampled_cpu{0};  // alarm handler; user + system s
};

TIMER_STATE& timer_state();

// Back to the start-up values (tests, and a second start-up).
void reset_timer_state();

// Records the calling thread as the main thread and creates the timer
// thread on a 32768-byte stack. 0, or the pthread error number after
// printing "%s start_timer_thread(): pthread_create(): %d" (no line end).
int start_timer_thread();

// The main thread, as recorded by start_timer_thread (which calls
// record_main_thread) or by record_main_thread alone.
void record_main_thread();
bool on_main_thread();

// One tick's work, everything after the 0.1-second sleep. False when the
// timer thread is to end (it asked for an exit). Timer thread, or a test
// standing in for it.
bool timer_tick();

// The SIGALRM handler: samples the process's CPU time, calls runtime_exit
// when the timer thread asked for an exit and, when the runtime acts on
// control itself, parks the main thread while suspended outside a
// protected section (park_while_suspended: not while it holds the control
// lock).
void on_alarm_tick(int signal);

// Reads the process's user + system CPU time into sampled_cpu. Any thread.
void sample_cpu_usage();

int tick_count();
// Seconds counted while not suspended (running ticks * 0.1).
double running_time();
// last_reported_cpu, seconds.
double task_cpu_time();
// Stores the fraction that timer reports carry.
void set_fraction_done(double fraction);
// Byte totals that timer reports carry.
void set_traffic_totals(double sent, double received);
void set_tick_callback(TICK_CALLBACK callback);
// Sets want-network and clears network-available until the client posts
// <network_available/>.
void request_network();
bool network_unavailable();
void release_network();

#endif  // KELDRUN_RUNTIME_TIMER_H_
