// Status reports on the status_out mailbox: the driver's own reports and
// the timer thread's, each built whole in a 1024-byte buffer.
#ifndef KELDRUN_RUNTIME_STATUS_REPORT_H_
#define KELDRUN_RUNTIME_STATUS_REPORT_H_

// The driver's report text: current CPU, checkpoint CPU, fraction done (as
// given), then other_pid, bytes_sent and bytes_received when not 0.
void format_driver_report(char* out, int size, double cpu_time,
                          double checkpoint_cpu_time, double fraction_done,
                          int other_pid, double bytes_sent,
                          double bytes_received);

// The timer's report text: current CPU, checkpoint CPU, want_network while
// requested, fraction done (only when >= 0, scaled into the init data's
// fraction_done_start..fraction_done_end), then the traffic totals when not
// 0.
void format_timer_report(char* out, int size, double cpu_time,
                         double checkpoint_cpu_time);

// Posts a driver report. 0 when posted or standalone; ERR_WRITE (-103)
// when status_out still holds the previous report. Main thread.
int send_status_report(double cpu_time, double checkpoint_cpu_time,
                       double fraction_done, int other_pid, double bytes_sent,
                       double bytes_received);
// The short form: no process id, no byte counts.
int send_status_report(double cpu_time, double checkpoint_cpu_time,
                       double fraction_done);

// Seconds the last report waits for the client to take the one before.
constexpr double kLastReportWait = 2;

// The report of an end: posted like send_status_report, but while
// status_out still holds the previous report it waits (within
// kLastReportWait) for the client to take that one. The client reads the
// mailbox after the process has ended. Main thread.
int send_last_status_report(double cpu_time, double checkpoint_cpu_time,
                            double fraction_done, double bytes_sent,
                            double bytes_received);

// Posts a timer report; a full slot drops it. Timer thread.
void send_timer_report(double cpu_time, double checkpoint_cpu_time);

#endif  // KELDRUN_RUNTIME_STATUS_REPORT_H_
