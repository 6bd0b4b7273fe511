/*
 * Keeps the values of init_data.xml as text and prints them as one XML document, driven by a
 * single table that gives each element its name, type, section and default. default_init_values
 * fills an INIT_VALUES from the table, set_init_value changes one entry after checking it against
 * the element's type, and write_init_data walks the table again for each section. Values stay text
 * until they are printed, so the number conversions at that point rely on the check made when a
 * value was set.
 */
#include "tools/clientsim/init_data.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "tools/simshared/xml_text.h"

namespace {

enum FIELD_TYPE { INT_FIELD, NUMBER_FIELD, FLAG_FIELD, TEXT_FIELD, OPT_TEXT };
enum SECTION { TASK, HOST, PREFS };

// `type` decides both what valid_value accepts and how write_field prints the value. The order of
// rows within a section is the order of the elements in the output.
struct INIT_FIELD {
  const char* name;
  int type;     // a FIELD_TYPE; OPT_TEXT is left out when empty
  int section;  // a SECTION
  const char* fallback;
};

// In the order the client writes them.
const INIT_FIELD fields[] = {
    {"major_version", INT_FIELD, TASK, "7"},
    {"minor_version", INT_FIELD, TASK, "20"},
    {"release", INT_FIELD, TASK, "0"},
    {"app_version", INT_FIELD, TASK, "0"},
    {"userid", INT_FIELD, TASK, "1"},
    {"teamid", INT_FIELD, TASK, "0"},
    {"hostid", INT_FIELD, TASK, "1"},
    {"app_name", OPT_TEXT, TASK, "keldrun"},
    {"symstore", OPT_TEXT, TASK, ""},
    {"acct_mgr_url", OPT_TEXT, TASK, ""},
    {"team_name", OPT_TEXT, TASK, ""},
    {"user_name", OPT_TEXT, TASK, "clientsim"},
    {"project_dir", OPT_TEXT, TASK, ""},
    {"orvik_dir", OPT_TEXT, TASK, ""},
    {"authenticator", OPT_TEXT, TASK, ""},
    {"wu_name", OPT_TEXT, TASK, "clientsim_wu"},
    {"result_name", OPT_TEXT, TASK, "clientsim_wu_0"},
    {"shm_key", INT_FIELD, TASK, "0"},
    {"slot", INT_FIELD, TASK, "0"},
    {"client_pid", INT_FIELD, TASK, "0"},
    {"wu_cpu_time", NUMBER_FIELD, TASK, "0"},
    {"starting_elapsed_time", NUMBER_FIELD, TASK, "0"},
    {"using_sandbox", FLAG_FIELD, TASK, "0"},
    {"vm_extensions_disabled", FLAG_FIELD, TASK, "0"},
    {"user_total_credit", NUMBER_FIELD, TASK, "0"},
    {"user_expavg_credit", NUMBER_FIELD, TASK, "0"},
    {"host_total_credit", NUMBER_FIELD, TASK, "0"},
    {"host_expavg_credit", NUMBER_FIELD, TASK, "0"},
    {"resource_share_fraction", NUMBER_FIELD, TASK, "1"},
    {"checkpoint_period", NUMBER_FIELD, TASK, "300"},
    {"fraction_done_start", NUMBER_FIELD, TASK, "0"},
    {"fraction_done_end", NUMBER_FIELD, TASK, "1"},
    {"gpu_type", TEXT_FIELD, TASK, ""},
    {"gpu_device_num", INT_FIELD, TASK, "-1"},
    {"gpu_opencl_dev_index", INT_FIELD, TASK, "-1"},
    {"gpu_usage", NUMBER_FIELD, TASK, "0"},
    {"ncpus", NUMBER_FIELD, TASK, "1"},
    {"rsc_fpops_est", NUMBER_FIELD, TASK, "1e12"},
    {"rsc_fpops_bound", NUMBER_FIELD, TASK, "1e13"},
    {"rsc_memory_bound", NUMBER_FIELD, TASK, "2147483648"},
    {"rsc_disk_bound", NUMBER_FIELD, TASK, "10737418240"},
    {"computation_deadline", NUMBER_FIELD, TASK, ""},
    {"vbox_window", FLAG_FIELD, TASK, "0"},
    {"timezone", INT_FIELD, HOST, "0"},
    {"host_cpid", TEXT_FIELD, HOST, "clientsim"},
    {"p_ncpus", INT_FIELD, HOST, ""},
    {"p_vendor", TEXT_FIELD, HOST, "GenuineIntel"},
    {"p_model", TEXT_FIELD, HOST, "x86 processor"},
    {"p_features", TEXT_FIELD, HOST, "fpu sse sse2 vmx"},
    {"p_fpops", NUMBER_FIELD, HOST, "1e9"},
    {"p_iops", NUMBER_FIELD, HOST, "1e9"},
    {"p_membw", NUMBER_FIELD, HOST, "1e9"},
    {"p_calculated", NUMBER_FIELD, HOST, "0"},
    {"p_vm_extensions_disabled", FLAG_FIELD, HOST, "0"},
    {"m_nbytes", NUMBER_FIELD, HOST, ""},
    {"m_cache", NUMBER_FIELD, HOST, "1048576"},
    {"m_swap", NUMBER_FIELD, HOST, "0"},
    {"d_total", NUMBER_FIELD, HOST, "1e11"},
    {"d_free", NUMBER_FIELD, HOST, "5e10"},
    {"os_name", TEXT_FIELD, HOST, "Linux"},
    {"os_version", TEXT_FIELD, HOST, "6.1"},
    {"virtualbox_version", OPT_TEXT, HOST, ""},
    {"run_on_batteries", FLAG_FIELD, PREFS, "0"},
    {"run_if_user_active", FLAG_FIELD, PREFS, "1"},
    {"idle_time_to_run", NUMBER_FIELD, PREFS, "3"},
    {"suspend_cpu_usage", NUMBER_FIELD, PREFS, "25"},
    {"leave_apps_in_memory", FLAG_FIELD, PREFS, "0"},
    {"work_buf_min_days", NUMBER_FIELD, PREFS, "0.1"},
    {"work_buf_additional_days", NUMBER_FIELD, PREFS, "0.5"},
    {"max_ncpus_pct", NUMBER_FIELD, PREFS, "100"},
    {"cpu_scheduling_period_minutes", NUMBER_FIELD, PREFS, "60"},
    {"disk_interval", NUMBER_FIELD, PREFS, "60"},
    {"disk_max_used_gb", NUMBER_FIELD, PREFS, "0"},
    {"disk_max_used_pct", NUMBER_FIELD, PREFS, "90"},
    {"disk_min_free_gb", NUMBER_FIELD, PREFS, "0.1"},
    {"vm_max_used_pct", NUMBER_FIELD, PREFS, "75"},
    {"ram_max_used_busy_pct", NUMBER_FIELD, PREFS, "50"},
    {"ram_max_used_idle_pct", NUMBER_FIELD, PREFS, "90"},
    {"max_bytes_sec_up", NUMBER_FIELD, PREFS, "0"},
    {"max_bytes_sec_down", NUMBER_FIELD, PREFS, "0"},
    {"cpu_usage_limit", NUMBER_FIELD, PREFS, "100"},
    {"daily_xfer_limit_mb", NUMBER_FIELD, PREFS, "0"},
    {"daily_xfer_period_days", INT_FIELD, PREFS, "0"},
};

// Compares exactly, including case. The pointer refers to a static row, so it stays valid and is
// not to be freed; nullptr means that the table has no such element.
const INIT_FIELD* find_field(const std::string& name) {
  for (const INIT_FIELD& f : fields)
    if (name == f.name) return &f;
  return nullptr;
}

// Converts the text as write_field will later, and accepts it only when the conversion used all of
// it: "12" passes as an integer, "12x" does not because `end` stops at the x, nor does "abc",
// where `end` never moves.
bool valid_value(int type, const std::string& text) {
  if (type == TEXT_FIELD || type == OPT_TEXT) return true;
  const char* s = text.c_str();
  char* end = nullptr;
  // strtod and strtol set errno on overflow but do not clear it on success, so an older error
  // would make a good value fail.
  errno = 0;
  if (type == NUMBER_FIELD) {
    double d = strtod(s, &end);
    // strtod reads "inf" and "nan" without an error, hence the extra test.
    return end != s && *end == '\0' && errno == 0 && std::isfinite(d);
  }
  long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno != 0) return false;
  if (type == FLAG_FIELD) return v == 0 || v == 1;
  // A long may have 64 bits; this bound keeps the int cast in write_field exact, so 3000000000 is
  // refused rather than changed.
  return v >= INT32_MIN && v <= INT32_MAX;
}

// Prints one element in the form of its type, converting the stored text anew: the number "1e12"
// comes out as 1000000000000.000000 and the integer "007" as 7. An empty OPT_TEXT prints nothing,
// while an empty TEXT_FIELD still prints its tags.
void write_field(FILE* out, const INIT_FIELD& f, const std::string& v,
                 const char* indent) {
  if (f.type == NUMBER_FIELD) {
    fprintf(out, "%s<%s>%f</%s>\n", indent, f.name, strtod(v.c_str(), nullptr),
            f.name);
  } else if (f.type == INT_FIELD || f.type == FLAG_FIELD) {
    fprintf(out, "%s<%s>%d</%s>\n", indent, f.name,
            int(strtol(v.c_str(), nullptr, 10)), f.name);
  } else if (f.type == TEXT_FIELD || !v.empty()) {
    fprintf(out, "%s<%s>%s</%s>\n", indent, f.name,
            simshared::xml_escape(v).c_str(), f.name);
  }
}

// Scans the whole table for one section, so rows of other sections may stand in between without
// changing the output.
void write_section(FILE* out, const INIT_VALUES& init, int section,
                   const char* indent) {
  for (const INIT_FIELD& f : fields)
    if (f.section == section)
      write_field(out, f, init_value(init, f.name), indent);
}

}  // namespace

INIT_VALUES default_init_values() {
  INIT_VALUES init;
  // Each element gets its table default first; the ones that depend on the time or the host are
  // overwritten below, so this loop has to come first.
  for (const INIT_FIELD& f : fields) init.values[f.name] = f.fallback;
  init.values["computation_deadline"] =
      std::to_string(static_cast<long long>(time(nullptr)) + 7 * 86400);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  init.values["p_ncpus"] = std::to_string(cpus > 0 ? cpus : 1);
  // Multiplied as doubles so that the byte count cannot overflow a 32-bit long: 2097152 pages of
  // 4096 bytes give 8589934592.
  double bytes =
      double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
  char buf[64];
  snprintf(buf, sizeof(buf), "%.0f", bytes > 0 ? bytes : 4294967296.0);
  init.values["m_nbytes"] = buf;
  return init;
}

int set_init_value(INIT_VALUES* init, const std::string& setting,
                   std::string* error) {
  // Splits at the first '=', so "team_name=a=b" sets team_name to "a=b". Without an '=' substr
  // keeps the whole setting as the name, which the error line then quotes.
  size_t eq = setting.find('=');
  std::string name = setting.substr(0, eq);
  const INIT_FIELD* f = eq == std::string::npos ? nullptr : find_field(name);
  if (!f) {
    *error = "unknown init data element '" + name + "'";
    return -EINVAL;
  }
  std::string value = setting.substr(eq + 1);
  // Checked before the store, so a refused value leaves `init` as it was.
  if (!valid_value(f->type, value)) {
    *error = "bad value for " + name + ": '" + value + "'";
    return -EINVAL;
  }
  init->values[name] = value;
  return 0;
}

std::string init_value(const INIT_VALUES& init, const std::string& name) {
  auto it = init.values.find(name);
  return it == init.values.end() ? "" : it->second;
}

int write_init_data(FILE* out, const INIT_VALUES& init) {
  fputs("<app_init_data>\n", out);
  write_section(out, init, TASK, "");
  fputs("<host_info>\n", out);
  write_section(out, init, HOST, "    ");
  fputs("</host_info>\n<proxy_info>\n</proxy_info>\n", out);
  fputs("<global_preferences>\n", out);
  write_section(out, init, PREFS, "   ");
  fputs("</global_preferences>\n</app_init_data>\n", out);
  // A stream's error flag stays set, so one check here covers the writes above, except for output
  // still waiting in the buffer.
  return ferror(out) ? -EIO : 0;
}

int write_init_data_file(const std::string& path, const INIT_VALUES& init) {
  FILE* out = fopen(path.c_str(), "w");
  if (!out) return -errno;
  int result = write_init_data(out, init);
  // fclose flushes the buffer, so a full disk may show up only here. It also runs after a failed
  // write, so the file does not stay open.
  if (fclose(out) != 0 && result == 0) result = -EIO;
  return result;
}
