#include "initdata/init_data.h"

#include <cstdlib>
#include <cstring>

#include "initdata/init_data_fields.h"
#include "initdata/record_io.h"
#include "util/clock.h"
#include "util/error_numbers.h"
#include "util/numbers.h"
#include "util/strings.h"
#include "util/text.h"
#include "util/xml_reader.h"
#include "util/xml_text.h"

namespace {

// Copies a text field of the same size from `src`.
template <size_t N>
void copy_field(char (&dst)[N], const char (&src)[N]) {
  // N is deduced from both arrays, so fields of different sizes do not compile.
  copy_bounded(dst, src, N);
}

const char* now_text() { return format_date_time(now_seconds()); }

// The record's own fields; project_preferences is read by read_elements.
struct INIT_DATA_READER : FIELD_READER {
  using FIELD_READER::FIELD_READER;
  void project_preferences(char*) {}
};

bool read_field(XML_READER& reader, INIT_DATA& data) {
  INIT_DATA_READER f(reader);
  init_data_fields(data, f);
  return f.taken;
}

// The elements after the root's start tag, up to its end tag.
int read_elements(FILE* file, XML_READER& reader, INIT_DATA& data) {
  // A nonzero token result ends the loop, and the function then reports the missing end tag.
  // Returning 0 is possible only through that end tag.
  while (!reader.read_token()) {
    if (!reader.token_is_tag) {
      // Stray text between elements is logged but does not stop the reading.
      fprintf(stderr, "%s: unexpected text in init_data.xml: %s\n", now_text(),
              reader.token);
      continue;
    }
    if (reader.token_is("/app_init_data")) return 0;
    if (reader.token_is("project_preferences")) {
      // The body is kept as raw lines, read from the file itself right
      // after the start tag.
      char* text = nullptr;
      // This takes lines from the same FILE that the XML reader draws on, so it depends on the
      // reader having consumed nothing beyond the start tag. Buffering ahead in the reader would
      // lose the beginning of the body.
      int result = capture_element(file, "project_preferences", &text);
      // Returning here leaves the text already in the record untouched.
      if (result) return result;
      // A repeated element replaces the earlier text; without this the first one would leak. From
      // here on the record owns the new text.
      free(data.project_preferences);
      data.project_preferences = text;
      continue;
    }
    if (reader.token_is("global_preferences")) {
      // The call needs this output, but its value is not used here.
      bool found_venue = false;
      int result = data.global_prefs.parse(reader, "", found_venue);
      // An error in the preferences ends the whole parse, and elements after them are not read.
      if (result) return result;
      continue;
    }
    if (reader.token_is("host_info")) {
      data.host_info.parse(reader, false);
      continue;
    }
    if (reader.token_is("proxy_info")) {
      data.proxy_info.parse(reader);
      continue;
    }
    if (read_field(reader, data)) continue;
    // An unknown element is passed over whole, so children that share a name with a field of the
    // record are not mistaken for that field.
    reader.skip_element(reader.token, false, "parse_init_data_file");
  }
  fprintf(stderr, "%s: parse_init_data_file: no end tag\n", now_text());
  return ERR_XML_PARSE;
}

// Times and counts that the program converts to integers or adds to; a
// value that is NaN, infinite, negative or beyond int32 is logged and
// cleared.
struct COUNTABLE_FIELD {
  const char* name;
  // A pointer to member, so one table entry works on whichever record is passed in. A further
  // field needs only a row in kCountables, provided it is a double.
  double INIT_DATA::*field;
};
const COUNTABLE_FIELD kCountables[] = {
    {"wu_cpu_time", &INIT_DATA::wu_cpu_time},
    {"starting_elapsed_time", &INIT_DATA::starting_elapsed_time},
    {"checkpoint_period", &INIT_DATA::checkpoint_period},
    {"ncpus", &INIT_DATA::ncpus},
};

// Runs over the record after reading, so the values it replaces may come from a file that was only
// partly read.
void refuse_bad_numbers(INIT_DATA& d) {
  for (const COUNTABLE_FIELD& f : kCountables) {
    if (is_countable(d.*f.field)) continue;
    // Logged before the reset, so that the message carries the refused value.
    log_refused_number(f.name, d.*f.field);
    d.*f.field = 0;
  }
  // The progress sent to the client lies within this run's share of 0-1.
  if (!(d.fraction_done_start >= 0 && d.fraction_done_start <= 1)) {
    log_refused_number("fraction_done_start", d.fraction_done_start);
    d.fraction_done_start = 0;
  }
  if (!(d.fraction_done_end >= 0 && d.fraction_done_end <= 1)) {
    log_refused_number("fraction_done_end", d.fraction_done_end);
    // The fallback is the end of the full range, so an end of -0.2 becomes 1.
    d.fraction_done_end = 1;
  }
}

}  // namespace

// The members already have their declared initial values when this body runs, so the assignment
// frees a null pointer. Without the null initialiser on project_preferences it would free an
// undefined address.
INIT_DATA::INIT_DATA(const INIT_DATA& other) { *this = other; }

INIT_DATA::~INIT_DATA() { free(project_preferences); }

// Copies field by field because a default copy would share the project_preferences pointer, and
// both records would then free it. A new member must be added here and in clear(), or it is
// silently left behind.
INIT_DATA& INIT_DATA::operator=(const INIT_DATA& o) {
  // Without this test, self-assignment would free the preferences text and then duplicate it from
  // the freed memory.
  if (this == &o) return *this;
  major_version = o.major_version;
  minor_version = o.minor_version;
  release = o.release;
  app_version = o.app_version;
  copy_field(app_name, o.app_name);
  copy_field(symstore, o.symstore);
  copy_field(acct_mgr_url, o.acct_mgr_url);
  free(project_preferences);
  // strdup allocates with malloc, which matches the free calls; a null source stays null.
  project_preferences =
      o.project_preferences ? strdup(o.project_preferences) : nullptr;
  userid = o.userid;
  teamid = o.teamid;
  hostid = o.hostid;
  copy_field(user_name, o.user_name);
  copy_field(team_name, o.team_name);
  copy_field(project_dir, o.project_dir);
  copy_field(orvik_dir, o.orvik_dir);
  copy_field(wu_name, o.wu_name);
  copy_field(result_name, o.result_name);
  copy_field(authenticator, o.authenticator);
  slot = o.slot;
  client_pid = o.client_pid;
  user_total_credit = o.user_total_credit;
  user_expavg_credit = o.user_expavg_credit;
  host_total_credit = o.host_total_credit;
  host_expavg_credit = o.host_expavg_credit;
  resource_share_fraction = o.resource_share_fraction;
  host_info = o.host_info;
  proxy_info = o.proxy_info;
  global_prefs = o.global_prefs;
  starting_elapsed_time = o.starting_elapsed_time;
  using_sandbox = o.using_sandbox;
  vm_extensions_disabled = o.vm_extensions_disabled;
  rsc_fpops_est = o.rsc_fpops_est;
  rsc_fpops_bound = o.rsc_fpops_bound;
  rsc_memory_bound = o.rsc_memory_bound;
  rsc_disk_bound = o.rsc_disk_bound;
  computation_deadline = o.computation_deadline;
  fraction_done_start = o.fraction_done_start;
  fraction_done_end = o.fraction_done_end;
  copy_field(gpu_type, o.gpu_type);
  gpu_device_num = o.gpu_device_num;
  gpu_opencl_dev_index = o.gpu_opencl_dev_index;
  gpu_usage = o.gpu_usage;
  ncpus = o.ncpus;
  vbox_window = o.vbox_window;
  app_files = o.app_files;
  checkpoint_period = o.checkpoint_period;
  shm_key = o.shm_key;
  wu_cpu_time = o.wu_cpu_time;
  return *this;
}

void INIT_DATA::clear() {
  major_version = minor_version = release = app_version = 0;
  app_name[0] = symstore[0] = acct_mgr_url[0] = '\0';
  free(project_preferences);
  // Reset at once, so that a later clear, assignment or destructor does not free the same text
  // twice.
  project_preferences = nullptr;
  userid = teamid = hostid = 0;
  user_name[0] = team_name[0] = project_dir[0] = orvik_dir[0] = '\0';
  wu_name[0] = result_name[0] = authenticator[0] = '\0';
  slot = client_pid = 0;
  user_total_credit = user_expavg_credit = 0;
  host_total_credit = host_expavg_credit = 0;
  resource_share_fraction = 0;
  host_info.clear();
  proxy_info.clear();
  global_prefs.clear();
  starting_elapsed_time = 0;
  using_sandbox = vm_extensions_disabled = false;
  rsc_fpops_est = rsc_fpops_bound = rsc_memory_bound = rsc_disk_bound = 0;
  computation_deadline = 0;
  // Both ends are zero here; parse_init_data_file sets the end to 1 after calling this.
  fraction_done_start = fraction_done_end = 0;
  gpu_type[0] = '\0';
  // Matches the initial values in the declaration, where these two start at -1 and not at 0.
  gpu_device_num = gpu_opencl_dev_index = -1;
  gpu_usage = ncpus = 0;
  vbox_window = false;
  app_files.clear();
  checkpoint_period = 0;
  shm_key = 0;
  wu_cpu_time = 0;
}

int parse_init_data_file(FILE* file, INIT_DATA& data) {
  TEXT_STREAM stream;
  // The stream and the reader last only for this call, and the FILE remains the caller's to close.
  stream.attach_file(file);
  XML_READER reader;
  reader.attach(&stream);
  // Checked before clear(), so a file with the wrong root does not destroy what the record holds.
  if (!reader.open_root("app_init_data")) {
    fprintf(stderr, "%s: no start tag in app init data\n", now_text());
    return ERR_XML_PARSE;
  }
  data.clear();
  data.fraction_done_start = 0;
  // A file without the two fraction elements thus gives the run the full range from 0 to 1.
  data.fraction_done_end = 1;
  int result = read_elements(file, reader, data);
  // Also done when reading failed, because the fields read so far stay in the record and the
  // caller may look at them.
  refuse_bad_numbers(data);
  return result;
}
