// The volunteer's global preferences, element <global_preferences>, with
// per-weekday hours and the record of which elements a parse found.
#ifndef KELDRUN_INITDATA_GLOBAL_PREFS_H_
#define KELDRUN_INITDATA_GLOBAL_PREFS_H_

#include <cstdint>

struct TEXT_STREAM;
struct XML_READER;

// Hours of a day during which something may run.
struct TIME_SPAN {
  bool present = false;   // the day has hours of its own
  double start_hour = 0;  // hour of the day, 0-24
  double end_hour = 0;
};

// One weekday of <day_prefs>.
struct DAY_PREFS {
  TIME_SPAN cpu;  // computing hours
  TIME_SPAN net;  // network hours
};

// Which elements the last parse found: one flag per element.
struct GLOBAL_PREFS_MASK {
  bool source_project = false, source_scheduler = false, mod_time = false;
  bool battery_charge_min_pct = false, battery_max_temperature = false;
  bool run_on_batteries = false, run_if_user_active = false;
  bool run_gpu_if_user_active = false, idle_time_to_run = false;
  bool suspend_if_no_recent_input = false, suspend_cpu_usage = false;
  bool start_hour = false, end_hour = false;
  bool net_start_hour = false, net_end_hour = false;
  bool leave_apps_in_memory = false, confirm_before_connecting = false;
  bool hangup_if_dialed = false, dont_verify_images = false;
  bool work_buf_min_days = false, work_buf_additional_days = false;
  bool max_ncpus_pct = false, max_cpus = false, disk_interval = false;
  bool cpu_scheduling_period_minutes = false, disk_max_used_gb = false;
  bool disk_max_used_pct = false, disk_min_free_gb = false;
  bool vm_max_used_pct = false, ram_max_used_busy_pct = false;
  bool ram_max_used_idle_pct = false, max_bytes_sec_up = false;
  bool max_bytes_sec_down = false, cpu_usage_limit = false;
  bool daily_xfer_limit_mb = false, daily_xfer_period_days = false;
  bool network_wifi_only = false, host_specific = false;

  void clear() { *this = GLOBAL_PREFS_MASK(); }
};

struct GLOBAL_PREFS {
  char source_project[256] = {0};    // project the preferences came from
  char source_scheduler[256] = {0};  // read, never written
  double mod_time = 0;               // seconds; never in the future
  double battery_charge_min_pct = 90;
  double battery_max_temperature = 40;  // degrees Celsius
  bool run_on_batteries = false;
  bool run_if_user_active = true;
  bool run_gpu_if_user_active = false;
  double idle_time_to_run = 3;            // minutes
  double suspend_if_no_recent_input = 0;  // minutes; 0 = never
  double suspend_cpu_usage = 25;          // percent of non-task CPU use
  double start_hour = 0;                  // computing hours; equal = always
  double end_hour = 0;
  double net_start_hour = 0;  // network hours; equal = always
  double net_end_hour = 0;
  DAY_PREFS day_prefs[7];  // by day_of_week, 0 = Sunday
  bool leave_apps_in_memory = false;
  bool confirm_before_connecting = true;
  bool hangup_if_dialed = false;
  bool dont_verify_images = false;
  double work_buf_min_days = 0.1;
  double work_buf_additional_days = 0.5;
  double max_ncpus_pct = 0;   // 0-100
  int32_t max_cpus = 0;       // 0 = no limit
  double disk_interval = 60;  // seconds
  double cpu_scheduling_period_minutes = 60;
  double disk_max_used_gb = 0;
  double disk_max_used_pct = 90;
  double disk_min_free_gb = 0.1;
  double vm_max_used_pct = 0.75;       // held as a fraction
  double ram_max_used_busy_pct = 0.5;  // held as a fraction
  double ram_max_used_idle_pct = 0.9;  // held as a fraction
  double max_bytes_sec_up = 0;         // 0 = no limit
  double max_bytes_sec_down = 0;       // 0 = no limit
  double cpu_usage_limit = 100;        // percent, (0, 100]
  double daily_xfer_limit_mb = 0;      // 0 = no limit
  int32_t daily_xfer_period_days = 0;
  bool network_wifi_only = false;
  bool host_specific = false;          // read, never written
  bool override_file_present = false;  // written, never read
  GLOBAL_PREFS_MASK mask;              // elements the last parse found

  // Every field to its default, the mask cleared.
  void clear();
  // The defaults, but source_project, source_scheduler, mod_time and
  // host_specific kept.
  void set_defaults();
  // Reads through </global_preferences> (a <global_preferences> start tag
  // on the way is passed over). Elements inside <venue> are taken only when
  // its name attribute equals `venue`, which is then the whole parse: the
  // preferences start from the defaults again and </venue> ends it. An
  // empty `venue` takes no venue at all. `found_venue` tells whether the
  // venue was found. 0, or -112 when the input ends first.
  int parse(XML_READER& reader, const char* venue, bool& found_venue);
  // Writes the whole element; percentages held as fractions go out as
  // percentages again.
  void write(TEXT_STREAM& out) const;
};

#endif  // KELDRUN_INITDATA_GLOBAL_PREFS_H_
