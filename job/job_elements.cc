#include "job/job_elements.h"

#include <algorithm>
#include <string>
#include <vector>

// These vectors are filled during program start-up, so a static initializer in another source file
// must not count on them being ready.
const std::vector<JOB_TEXT_ELEMENT> kJobTextElements = {
    {"vm_disk_controller_type", &VBOX_JOB::vm_disk_controller_type},
    {"vm_disk_controller_model", &VBOX_JOB::vm_disk_controller_model},
    {"os_name", &VBOX_JOB::os_name},
    {"fraction_done_filename", &VBOX_JOB::fraction_done_filename},
    {"heartbeat_filename", &VBOX_JOB::heartbeat_filename},
    {"completion_trigger_file", &VBOX_JOB::completion_trigger_file},
    {"temporary_exit_trigger_file", &VBOX_JOB::temporary_exit_trigger_file},
};

const std::vector<JOB_NUMBER_ELEMENT> kJobNumberElements = {
    {"memory_size_mb", &VBOX_JOB::memory_size_mb},
    {"job_duration", &VBOX_JOB::job_duration},
    {"minimum_checkpoint_interval", &VBOX_JOB::minimum_checkpoint_interval},
    {"minimum_heartbeat_interval", &VBOX_JOB::minimum_heartbeat_interval},
};

const std::vector<JOB_FLAG_ELEMENT> kJobFlagElements = {
    {"enable_tolv_dataformat", &VBOX_JOB::enable_tolv_dataformat},
    {"enable_network", &VBOX_JOB::enable_network},
    {"network_bridged_mode", &VBOX_JOB::network_bridged_mode},
    {"enable_shared_directory", &VBOX_JOB::enable_shared_directory},
    {"enable_scratch_directory", &VBOX_JOB::enable_scratch_directory},
    {"enable_floppyio", &VBOX_JOB::enable_floppyio},
    {"enable_cache_disk", &VBOX_JOB::enable_cache_disk},
    {"enable_isocontextualization", &VBOX_JOB::enable_isocontextualization},
    {"enable_remotedesktop", &VBOX_JOB::enable_remotedesktop},
    {"enable_pemu", &VBOX_JOB::enable_pemu},
    {"enable_graphics_support", &VBOX_JOB::enable_graphics_support},
    {"enable_vm_savestate_usage", &VBOX_JOB::enable_vm_savestate_usage},
    {"disable_automatic_checkpoints", &VBOX_JOB::disable_automatic_checkpoints},
};

const std::vector<JOB_INTEGER_ELEMENT> kJobIntegerElements = {
    {"pf_guest_port", &VBOX_JOB::pf_guest_port, 1, 65535, "counts as no port"},
    {"pf_host_port", &VBOX_JOB::pf_host_port, 1, 65535, "counts as no port"},
};

const std::vector<JOB_LIST_ELEMENT> kJobListElements = {
    // Copied from the slot into "shared": a path would reach other host
    // files.
    {"copy_to_shared", &VBOX_JOB::copy_to_shared, true},
    {"trickle_trigger_file", &VBOX_JOB::trickle_trigger_files, false},
};

const std::vector<std::string> kPortForwardElements = {
    "host_port", "guest_port", "nports", "is_remote"};

namespace {

// The elements written once per entry, in the singular; describe_unknown_element adds an "s" to
// recognize a plural. A new list element belongs here as well as in its table.
const char* const kListNames[] = {"copy_to_shared", "trickle_trigger_file",
                                  "intermediate_upload_file", "port_forward"};

// Counts the fewest single-character insertions, deletions and replacements that turn a into b,
// keeping one row of the table. Before pass i, row[j] is the distance from the first i - 1
// characters of a to the first j of b. "cat" and "cart" give 1.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    // Holds the previous pass's value for j - 1, which row[j - 1] has already lost by the time it
    // is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t above = row[j];
      size_t change = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, change});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> job_element_names() {
  std::vector<std::string> names;
  for (const auto& e : kJobTextElements) names.push_back(e.name);
  for (const auto& e : kJobNumberElements) names.push_back(e.name);
  for (const auto& e : kJobFlagElements) names.push_back(e.name);
  for (const auto& e : kJobIntegerElements) names.push_back(e.name);
  for (const auto& e : kJobListElements) names.push_back(e.name);
  names.push_back("intermediate_upload_file");
  names.push_back("port_forward");
  return names;
}

const char* job_element_parent(const std::string& name) {
  if (name == kJobRoot) return "";
  for (const std::string& known : job_element_names()) {
    if (name == known) return kJobRoot;
  }
  for (const std::string& known : kPortForwardElements) {
    if (name == known) return "port_forward";
  }
  return nullptr;
}

std::string describe_misplaced_element(const std::string& tag,
                                       const std::string& inside) {
  std::string name = tag;
  if (!name.empty() && name.back() == '/') name.pop_back();
  const char* parent = job_element_parent(name);
  if (!parent || inside == parent) return "";
  if (!*parent) {
    return "<" + name + "> is the root element and stands only once, not " +
           "inside <" + inside + ">; left out";
  }
  return "<" + name + "> belongs inside <" + parent + ">, not <" + inside +
         ">; left out";
}

std::string describe_element_inside_value(const std::string& tag,
                                          const std::string& outer) {
  std::string name = tag;
  if (!name.empty() && name.back() == '/') name.pop_back();
  return "<" + name + "> stands inside <" + outer + ">, which holds " +
         job_element_form(outer) + ", not elements; both left out";
}

// Only the exact names "." and ".." are refused, so "a..b" passes.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

const char* job_element_form(const std::string& name) {
  for (const auto& e : kJobNumberElements) {
    if (name == e.name) return "a number";
  }
  for (const auto& e : kJobIntegerElements) {
    if (name == e.name) return "an integer";
  }
  for (const auto& e : kJobFlagElements) {
    if (name == e.name) return "0 or 1";
  }
  return "text";
}

std::string describe_unknown_element(const std::string& tag) {
  std::string name = tag;
  // An empty element such as <os_nam/> arrives with its slash, which would add one to each
  // distance.
  if (!name.empty() && name.back() == '/') name.pop_back();
  const std::string head = "unknown element <" + name + ">";
  // Plurals come before the distance search: "port_forwards" is one edit from "port_forward" and
  // would otherwise get a plain suggestion that does not explain the repetition.
  for (const char* list : kListNames) {
    if (name == std::string(list) + "s") {
      return head + " (a list is written as <" + list +
             "> repeated, one element per entry); left out";
    }
  }
  std::string closest;
  size_t best = 0;
  for (const std::string& known : job_element_names()) {
    size_t d = edit_distance(name, known);
    // The empty test takes the first name whatever its distance, so the initial 0 in best is never
    // compared. On a tie the earlier name stays.
    if (closest.empty() || d < best) {
      closest = known;
      best = d;
    }
  }
  // Beyond a few slips the guess would be noise.
  if (best > 0 && best <= std::max<size_t>(2, name.size() / 4)) {
    return head + " (closest known name <" + closest + ">); left out";
  }
  return head + "; left out";
}

// Both forwards share the host port, so the guest ports are what tells them apart in the message.
std::string describe_duplicate_forward(int32_t host_port, int32_t guest_port,
                                       int32_t earlier_guest_port) {
  return "forward of host port " + std::to_string(host_port) +
         " to guest port " + std::to_string(guest_port) +
         " left out: the forward of host port " + std::to_string(host_port) +
         " to guest port " + std::to_string(earlier_guest_port) +
         " comes first";
}
