/*
 * Prints an INIT_DATA record as an app_init_data element, either to an open file or into a string
 * with some account and proxy fields blanked. Both paths use the same writer, so a field added
 * there also appears in the guest's text unless init_data_for_guest blanks it. Most texts are left
 * out when empty, while numbers are always written.
 */
#include "initdata/init_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "initdata/record_io.h"
#include "util/text_stream.h"
#include "util/xml_text.h"

namespace {

// The newline belongs to the constant: it is part of the match in starts_with and is skipped
// together with the tag.
constexpr char kOpenPrefs[] = "<project_preferences>\n";
constexpr char kClosePrefs[] = "</project_preferences>\n";

bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  // The length test comes first because the subtraction is unsigned: a text shorter than the
  // suffix would otherwise wrap round and point outside the string.
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

// The text as the parser stores it holds its own tags, and its first line
// is the rest of the start tag's line; written with the tag line joined
// again it reads back unchanged. Text filled in otherwise gets the tags.
void write_project_preferences(TEXT_STREAM& out, const char* text) {
  if (starts_with(text, kOpenPrefs) && ends_with(text, kClosePrefs)) {
    // If the stored text is the tag line, an empty line, "<a/>" and the end tag, the skip removes
    // the tag and its newline, and the empty line ends the printed tag's line. Printing the text
    // whole would add one more empty line at every read and write.
    out.print("<project_preferences>%s", text + strlen(kOpenPrefs));
    return;
  }
  out.print("%s%s%s", kOpenPrefs, text, kClosePrefs);
}

void put_if_set(TEXT_STREAM& out, const char* name, const char* value) {
  // Leaving out an empty text loses nothing on reading, since the parser clears the record first.
  if (value[0]) put_text(out, "", name, value);
}

void put_name_if_set(TEXT_STREAM& out, const char* name, const char* value) {
  if (!value[0]) return;
  // A name holds at most 255 characters, so there is room for eight output characters for each:
  // 255 * 8 + 1 = 2041.
  char encoded[2048];
  encode_entities(value, encoded, sizeof(encoded));
  put_text(out, "", name, encoded);
}

}  // namespace

int write_init_data_file(FILE* file, const INIT_DATA& d) {
  TEXT_STREAM out;
  out.attach_file(file);
  out.print("<app_init_data>\n");
  put_int(out, "", "major_version", d.major_version);
  put_int(out, "", "minor_version", d.minor_version);
  put_int(out, "", "release", d.release);
  put_int(out, "", "app_version", d.app_version);
  put_int(out, "", "userid", d.userid);
  put_int(out, "", "teamid", d.teamid);
  put_int(out, "", "hostid", d.hostid);
  put_if_set(out, "app_name", d.app_name);
  put_if_set(out, "symstore", d.symstore);
  put_if_set(out, "acct_mgr_url", d.acct_mgr_url);
  // Covers both a missing text and an empty one; the null test must come first.
  if (d.project_preferences && d.project_preferences[0]) {
    write_project_preferences(out, d.project_preferences);
  }
  put_name_if_set(out, "team_name", d.team_name);
  put_name_if_set(out, "user_name", d.user_name);
  put_if_set(out, "project_dir", d.project_dir);
  put_if_set(out, "orvik_dir", d.orvik_dir);
  put_if_set(out, "authenticator", d.authenticator);
  put_if_set(out, "wu_name", d.wu_name);
  put_if_set(out, "result_name", d.result_name);
  put_int(out, "", "shm_key", d.shm_key);
  put_int(out, "", "slot", d.slot);
  put_int(out, "", "client_pid", d.client_pid);
  put_double(out, "", "wu_cpu_time", d.wu_cpu_time);
  put_double(out, "", "starting_elapsed_time", d.starting_elapsed_time);
  put_int(out, "", "using_sandbox", d.using_sandbox);
  put_int(out, "", "vm_extensions_disabled", d.vm_extensions_disabled);
  put_double(out, "", "user_total_credit", d.user_total_credit);
  put_double(out, "", "user_expavg_credit", d.user_expavg_credit);
  put_double(out, "", "host_total_credit", d.host_total_credit);
  put_double(out, "", "host_expavg_credit", d.host_expavg_credit);
  put_double(out, "", "resource_share_fraction", d.resource_share_fraction);
  put_double(out, "", "checkpoint_period", d.checkpoint_period);
  put_double(out, "", "fraction_done_start", d.fraction_done_start);
  put_double(out, "", "fraction_done_end", d.fraction_done_end);
  put_text(out, "", "gpu_type", d.gpu_type);
  put_int(out, "", "gpu_device_num", d.gpu_device_num);
  put_int(out, "", "gpu_opencl_dev_index", d.gpu_opencl_dev_index);
  put_double(out, "", "gpu_usage", d.gpu_usage);
  put_double(out, "", "ncpus", d.ncpus);
  put_double(out, "", "rsc_fpops_est", d.rsc_fpops_est);
  put_double(out, "", "rsc_fpops_bound", d.rsc_fpops_bound);
  put_double(out, "", "rsc_memory_bound", d.rsc_memory_bound);
  put_double(out, "", "rsc_disk_bound", d.rsc_disk_bound);
  put_double(out, "", "computation_deadline", d.computation_deadline);
  put_int(out, "", "vbox_window", d.vbox_window);
  d.host_info.write(out, true, true);
  d.proxy_info.write(out);
  d.global_prefs.write(out);
  for (const std::string& name : d.app_files) {
    put_text(out, "", "app_file", name.c_str());
  }
  out.print("</app_init_data>\n");
  return 0;
}

std::string init_data_for_guest(const INIT_DATA& data) {
  // The blanking is done on a deep copy, so the caller's record keeps its values.
  INIT_DATA shown = data;
  // An empty authenticator makes put_if_set drop the element entirely.
  shown.authenticator[0] = '\0';
  PROXY_INFO& proxy = shown.proxy_info;
  proxy.socks5_user_name[0] = proxy.socks5_user_passwd[0] = '\0';
  proxy.http_user_name[0] = proxy.http_user_passwd[0] = '\0';
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  // A stream that cannot be opened gives an empty string, so callers can tell failure from a
  // record, which always has its root tags.
  if (!out) return "";
  write_init_data_file(out, shown);
  // buffer and size are only certain to be up to date after a flush or close, so the string must
  // be built after this line.
  fclose(out);
  std::string text(buffer, size);
  // The memory stream's buffer belongs to the caller of open_memstream and outlives the fclose.
  free(buffer);
  return text;
}
