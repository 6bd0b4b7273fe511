/*
 * Prints a preferences record as one global_preferences element on a text stream. The record's
 * plain settings come first, in a fixed order, and are followed by a nested day_prefs element for
 * each weekday that has hours of its own. Writing changes nothing in the record and reports no
 * result to the caller.
 */
#include "initdata/global_prefs.h"

#include "initdata/record_io.h"
#include "util/text_stream.h"

namespace {

constexpr char kField[] = "   ";
// Twice the depth of kField, since these elements sit one level further in.
constexpr char kDayField[] = "      ";

// Prints one weekday's override. The CPU hours and the network hours are independent pairs: with
// day 3 and only net present, the element holds day_of_week 3, net_start_hour and net_end_hour,
// and no start_hour or end_hour. The inner names equal those of the record's general hours, so
// only the nesting tells them apart.
void write_day(TEXT_STREAM& out, int day, const DAY_PREFS& d) {
  out.print("%s<day_prefs>\n", kField);
  put_int(out, kDayField, "day_of_week", day);
  if (d.cpu.present) {
    put_double(out, kDayField, "start_hour", d.cpu.start_hour);
    put_double(out, kDayField, "end_hour", d.cpu.end_hour);
  }
  if (d.net.present) {
    put_double(out, kDayField, "net_start_hour", d.net.start_hour);
    put_double(out, kDayField, "net_end_hour", d.net.end_hour);
  }
  out.print("%s</day_prefs>\n", kField);
}

}  // namespace

void GLOBAL_PREFS::write(TEXT_STREAM& out) const {
  out.print("<global_preferences>\n");
  put_encoded(out, kField, "source_project", source_project);
  put_double(out, kField, "mod_time", mod_time);
  put_double(out, kField, "battery_charge_min_pct", battery_charge_min_pct);
  put_double(out, kField, "battery_max_temperature", battery_max_temperature);
  put_int(out, kField, "run_on_batteries", run_on_batteries);
  put_int(out, kField, "run_if_user_active", run_if_user_active);
  put_int(out, kField, "run_gpu_if_user_active", run_gpu_if_user_active);
  put_double(out, kField, "suspend_if_no_recent_input",
             suspend_if_no_recent_input);
  put_double(out, kField, "suspend_cpu_usage", suspend_cpu_usage);
  put_double(out, kField, "start_hour", start_hour);
  put_double(out, kField, "end_hour", end_hour);
  put_double(out, kField, "net_start_hour", net_start_hour);
  put_double(out, kField, "net_end_hour", net_end_hour);
  put_int(out, kField, "leave_apps_in_memory", leave_apps_in_memory);
  put_int(out, kField, "confirm_before_connecting", confirm_before_connecting);
  put_int(out, kField, "hangup_if_dialed", hangup_if_dialed);
  put_int(out, kField, "dont_verify_images", dont_verify_images);
  put_double(out, kField, "work_buf_min_days", work_buf_min_days);
  put_double(out, kField, "work_buf_additional_days", work_buf_additional_days);
  put_double(out, kField, "max_ncpus_pct", max_ncpus_pct);
  put_double(out, kField, "cpu_scheduling_period_minutes",
             cpu_scheduling_period_minutes);
  put_double(out, kField, "disk_interval", disk_interval);
  put_double(out, kField, "disk_max_used_gb", disk_max_used_gb);
  put_double(out, kField, "disk_max_used_pct", disk_max_used_pct);
  put_double(out, kField, "disk_min_free_gb", disk_min_free_gb);
  // This value and the two RAM limits below are held as fractions and written as percentages, so
  // 0.75 goes out as 75. The other pct settings are written as they are held; scaling them too
  // would make them a hundred times too large.
  put_double(out, kField, "vm_max_used_pct", vm_max_used_pct * 100);
  put_double(out, kField, "ram_max_used_busy_pct", ram_max_used_busy_pct * 100);
  put_double(out, kField, "ram_max_used_idle_pct", ram_max_used_idle_pct * 100);
  put_double(out, kField, "idle_time_to_run", idle_time_to_run);
  put_double(out, kField, "max_bytes_sec_up", max_bytes_sec_up);
  put_double(out, kField, "max_bytes_sec_down", max_bytes_sec_down);
  put_double(out, kField, "cpu_usage_limit", cpu_usage_limit);
  put_double(out, kField, "daily_xfer_limit_mb", daily_xfer_limit_mb);
  put_int(out, kField, "daily_xfer_period_days", daily_xfer_period_days);
  put_int(out, kField, "override_file_present", override_file_present);
  put_int(out, kField, "network_wifi_only", network_wifi_only);
  // Zero leaves the element out altogether.
  if (max_cpus) put_int(out, kField, "max_cpus", max_cpus);
  for (int day = 0; day < 7; day++) {
    // A day without either pair is skipped, as write_day would otherwise print an element with
    // nothing but the day number.
    if (day_prefs[day].cpu.present || day_prefs[day].net.present) {
      write_day(out, day, day_prefs[day]);
    }
  }
  out.print("</global_preferences>\n");
}
