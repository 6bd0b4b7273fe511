/*
 * Parses the preferences element by element. Two tables tie an element name to its field, its mask
 * flag and, for numbers, the rule that corrects or refuses the value; read_pref walks them and
 * handles the few others by hand. GLOBAL_PREFS::parse owns the venue logic and sends weekday
 * blocks to parse_day. Both ways out with success run drop_equal_hours last, since start and end
 * hours arrive as separate elements. A refused value leaves both field and mask as they were.
 */
#include "initdata/global_prefs.h"

#include <cstring>

#include "initdata/record_io.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/text.h"
#include "util/xml_reader.h"
#include "util/xml_text.h"

namespace {

// How a value read is taken into the preferences.
enum class RULE {
  AS_READ,
  NOT_FUTURE,       // a time ahead of the clock becomes the current time
  NOT_NEGATIVE,     // a negative value becomes 0
  PERCENT,          // clamped to 0-100
  PERIOD,           // below 0.0001 becomes 60
  FRACTION,         // a percentage held divided by 100
  FRACTION_OF_ALL,  // the same, 0 counting as 100
  LIMIT,            // taken only when above 0 and at most 100
  IF_NOT_NEGATIVE,  // taken only when not negative
};

struct DOUBLE_PREF {
  const char* name;
  double GLOBAL_PREFS::*field;
  bool GLOBAL_PREFS_MASK::*mark;
  RULE rule;
};

// One identifier gives the element name, the field and the mask flag, so renaming a member also
// changes the element that is read.
#define PREF(name, rule) \
  { #name, &GLOBAL_PREFS::name, &GLOBAL_PREFS_MASK::name, RULE::rule }
const DOUBLE_PREF kDoublePrefs[] = {
    PREF(mod_time, NOT_FUTURE),
    PREF(battery_charge_min_pct, AS_READ),
    PREF(battery_max_temperature, AS_READ),
    PREF(idle_time_to_run, AS_READ),
    PREF(suspend_if_no_recent_input, AS_READ),
    PREF(suspend_cpu_usage, AS_READ),
    PREF(start_hour, AS_READ),
    PREF(end_hour, AS_READ),
    PREF(net_start_hour, AS_READ),
    PREF(net_end_hour, AS_READ),
    PREF(work_buf_min_days, NOT_NEGATIVE),
    PREF(work_buf_additional_days, NOT_NEGATIVE),
    PREF(max_ncpus_pct, PERCENT),
    PREF(disk_interval, NOT_NEGATIVE),
    PREF(cpu_scheduling_period_minutes, PERIOD),
    PREF(disk_max_used_gb, AS_READ),
    PREF(disk_max_used_pct, AS_READ),
    PREF(disk_min_free_gb, AS_READ),
    PREF(vm_max_used_pct, FRACTION),
    PREF(ram_max_used_busy_pct, FRACTION_OF_ALL),
    PREF(ram_max_used_idle_pct, FRACTION_OF_ALL),
    PREF(max_bytes_sec_up, NOT_NEGATIVE),
    PREF(max_bytes_sec_down, NOT_NEGATIVE),
    PREF(cpu_usage_limit, LIMIT),
    PREF(daily_xfer_limit_mb, IF_NOT_NEGATIVE),
};
#undef PREF

struct FLAG_PREF {
  const char* name;
  bool GLOBAL_PREFS::*field;
  bool GLOBAL_PREFS_MASK::*mark;
};

#define PREF(name) \
  { #name, &GLOBAL_PREFS::name, &GLOBAL_PREFS_MASK::name }
const FLAG_PREF kFlagPrefs[] = {
    PREF(run_on_batteries),
    PREF(run_if_user_active),
    PREF(run_gpu_if_user_active),
    PREF(leave_apps_in_memory),
    PREF(confirm_before_connecting),
    PREF(hangup_if_dialed),
    PREF(dont_verify_images),
    PREF(network_wifi_only),
    PREF(host_specific),
};
#undef PREF

// Applies `rule` to `value`; false when the value is not to be taken.
bool apply_rule(RULE rule, double& value) {
  switch (rule) {
    case RULE::AS_READ:
      return true;
    case RULE::NOT_FUTURE: {
      double now = now_seconds();
      if (value > now) value = now;
      return true;
    }
    case RULE::NOT_NEGATIVE:
      if (value < 0) value = 0;
      return true;
    case RULE::PERCENT:
      if (value < 0) value = 0;
      if (value > 100) value = 100;
      return true;
    case RULE::PERIOD:
      // Also replaces 0 and negative periods: 0 gives 60, while 0.5 is kept.
      if (value < 0.0001) value = 60;
      return true;
    case RULE::FRACTION:
      value /= 100;
      return true;
    case RULE::FRACTION_OF_ALL:
      // 0 becomes 100 before the division and so 1.0; 50 becomes 0.5.
      if (value == 0) value = 100;
      value /= 100;
      return true;
    case RULE::LIMIT:
      // Out of range is refused, not clamped: 150 leaves the limit already held, 100 by default.
      return value > 0 && value <= 100;
    case RULE::IF_NOT_NEGATIVE:
      return value >= 0;
  }
  return false;
}

// Reads the current element when it is a preference of its own; true when
// it was one and read (taken or not).
bool read_pref(XML_READER& reader, GLOBAL_PREFS& p) {
  GLOBAL_PREFS_MASK& m = p.mask;
  for (const DOUBLE_PREF& pref : kDoublePrefs) {
    double value = 0;
    // False covers another name as well as a number that cannot be read; such an element matches
    // no row and read_pref ends up returning false.
    if (!reader.read_double(pref.name, value)) continue;
    // No rule makes sense of NaN or an infinity.
    if (!is_finite(value)) {
      // Returns true without a mark: the element has been consumed, though the field keeps its
      // value.
      log_refused_number(pref.name, value);
      return true;
    }
    if (apply_rule(pref.rule, value)) {
      p.*pref.field = value;
      m.*pref.mark = true;
    }
    return true;
  }
  for (const FLAG_PREF& pref : kFlagPrefs) {
    if (!reader.read_flag(pref.name, p.*pref.field)) continue;
    m.*pref.mark = true;
    return true;
  }
  int32_t n = 0;
  if (reader.read_int("max_cpus", n)) {
    // A negative count becomes 0, no limit, and is marked as found, whereas a negative
    // daily_xfer_period_days below is ignored and unmarked.
    p.max_cpus = n < 0 ? 0 : n;
    m.max_cpus = true;
    return true;
  }
  if (reader.read_int("daily_xfer_period_days", n)) {
    if (n >= 0) {
      p.daily_xfer_period_days = n;
      m.daily_xfer_period_days = true;
    }
    return true;
  }
  if (reader.read_text("source_project", p.source_project,
                       sizeof(p.source_project))) {
    m.source_project = true;
    return true;
  }
  if (reader.read_text("source_scheduler", p.source_scheduler,
                       sizeof(p.source_scheduler))) {
    m.source_scheduler = true;
    return true;
  }
  return false;
}

// Reads a <day_prefs> body through its end tag into the hours of its
// weekday; a pair of hours counts only when both were given. 0, or -112
// for input that ends first or a day_of_week missing or outside 0-6.
int parse_day(XML_READER& reader, GLOBAL_PREFS& p) {
  // The weekday may come after the hours, so both spans are gathered here and stored at the end
  // tag; -1 shows that no day was given.
  int32_t day = -1;
  TIME_SPAN cpu, net;
  bool cpu_start = false, cpu_end = false, net_start = false, net_end = false;
  while (!reader.read_token()) {
    if (!reader.token_is_tag) continue;
    if (reader.token_is("/day_prefs")) {
      if (day < 0 || day > 6) return ERR_XML_PARSE;
      // The present flag alone would not do, as either hour sets it. Hours 9 and 17 for day 3 go
      // to day_prefs[3].cpu; 9 alone leaves that span as it was.
      if (cpu_start && cpu_end) p.day_prefs[day].cpu = cpu;
      if (net_start && net_end) p.day_prefs[day].net = net;
      return 0;
    }
    if (reader.read_int("day_of_week", day)) continue;
    if (reader.read_double("start_hour", cpu.start_hour)) {
      cpu.present = cpu_start = true;
    } else if (reader.read_double("end_hour", cpu.end_hour)) {
      cpu.present = cpu_end = true;
    } else if (reader.read_double("net_start_hour", net.start_hour)) {
      net.present = net_start = true;
    } else if (reader.read_double("net_end_hour", net.end_hour)) {
      net.present = net_end = true;
    } else {
      reader.skip_element(reader.token, true, "GLOBAL_PREFS::parse_day");
    }
  }
  return ERR_XML_PARSE;
}

// Equal hours mean "no limit", which is not a setting of the file.
void drop_equal_hours(GLOBAL_PREFS& p) {
  // Only the marks are dropped, the hours stay: 8 and 8 clears both flags, and so does a start of
  // 0 without an end, which defaults to 0.
  if (p.start_hour == p.end_hour) p.mask.start_hour = p.mask.end_hour = false;
  if (p.net_start_hour == p.net_end_hour) {
    p.mask.net_start_hour = p.mask.net_end_hour = false;
  }
}

}  // namespace

void GLOBAL_PREFS::clear() { *this = GLOBAL_PREFS(); }

void GLOBAL_PREFS::set_defaults() {
  // The kept fields are copied into a fresh object before the assignment, which would otherwise
  // wipe them. The mask is not kept, so the marks of those four fields start at false again.
  GLOBAL_PREFS fresh;
  memcpy(fresh.source_project, source_project, sizeof(source_project));
  memcpy(fresh.source_scheduler, source_scheduler, sizeof(source_scheduler));
  fresh.mod_time = mod_time;
  fresh.host_specific = host_specific;
  *this = fresh;
}

int GLOBAL_PREFS::parse(XML_READER& reader, const char* venue,
                        bool& found_venue) {
  clear();
  found_venue = false;
  bool in_venue = false;
  bool in_wanted_venue = false;
  char attributes[256];
  while (!reader.read_token(attributes, sizeof(attributes))) {
    if (!reader.token_is_tag) continue;
    if (reader.token_is("/global_preferences")) {
      drop_equal_hours(*this);
      return 0;
    }
    if (in_venue) {
      if (reader.token_is("/venue")) {
        if (in_wanted_venue) {
          drop_equal_hours(*this);
          return 0;
        }
        in_venue = false;
        continue;
      }
      // Settings of another venue are passed over token by token, so none reaches read_pref.
      if (!in_wanted_venue) continue;
    } else if (reader.token[0] != '/' && strstr(reader.token, "venue")) {
      char name[256];
      find_attribute(attributes, "name", name, sizeof(name));
      in_venue = true;
      in_wanted_venue = venue && venue[0] && strcmp(name, venue) == 0;
      if (in_wanted_venue) {
        // Settings read before the venue are discarded here: a start_hour of 8 given outside falls
        // back to 0 unless the venue sets it.
        set_defaults();
        found_venue = true;
      }
      continue;
    }
    if (reader.token_is("global_preferences")) continue;
    if (read_pref(reader, *this)) continue;
    if (reader.token_is("day_prefs")) {
      // The result is dropped: a bad weekday block loses that day alone, and the parse goes on.
      parse_day(reader, *this);
      continue;
    }
    reader.skip_element(reader.token, false, "GLOBAL_PREFS::parse_override");
  }
  return ERR_XML_PARSE;
}
