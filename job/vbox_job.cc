#include "job/vbox_job.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "initdata/slot_links.h"
#include "job/job_elements.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/xml_reader.h"

namespace {

constexpr char kJobFile[] = "vbox_job.xml";
constexpr int kMaxJobPath = 1024;
constexpr char kJobWhere[] = "VBOX_JOB::parse(): ";
constexpr char kForwardWhere[] = "VBOX_PORT_FORWARD::parse(): ";

constexpr int32_t kLastPort = 65535;
// A long overlapping range would otherwise log a line per port.
constexpr int kDuplicateLinesShown = 8;

// Where the problems of one reading go: the log, or the checker's notes.
struct REPORTER {
  XML_READER& reader;
  JOB_FILE_NOTES* notes;

  // The line of the token just read.
  int line() const {
    if (!reader.stream) return 0;
    return reader.stream->line - (reader.stream->last == '\n');
  }
  void report(const char* where, bool error, const std::string& text) const {
    if (notes) {
      JOB_PROBLEM problem;
      problem.line = line();
      problem.error = error;
      problem.text = text;
      notes->problems.push_back(problem);
      return;
    }
    write_log_line("%s%s", where, text.c_str());
  }
  void seen(const char* name) const {
    if (notes) notes->lines[name] = line();
  }
  void left_out(const std::string& name) const {
    if (notes) notes->left_out.insert(name);
  }
};

std::string format_number(double value) {
  char text[64];
  snprintf(text, sizeof(text), "%g", value);
  return text;
}

// The reason `read` cannot be forwarded within the port range, or null.
// Checked before expansion, so the sums below stay within 1..65535.
const char* port_range_problem(const VBOX_PORT_FORWARD& read) {
  if (read.host_port < 1 || read.host_port > kLastPort) {
    return "host port outside 1..65535";
  }
  if (read.guest_port < 1 || read.guest_port > kLastPort) {
    return "guest port outside 1..65535";
  }
  if (read.nports < 0 || read.nports > kLastPort) {
    return "nports outside 0..65535";
  }
  int32_t last_offset = read.nports == 0 ? 0 : read.nports - 1;
  if (read.host_port > kLastPort - last_offset) {
    return "host ports would pass 65535";
  }
  if (read.guest_port > kLastPort - last_offset) {
    return "guest ports would pass 65535";
  }
  return nullptr;
}

// Appends a parsed forward, expanding nports into consecutive records.
// VirtualBox refuses a second rule on a host port (every forward is TCP),
// and the refusal would stop VM creation: such a port is left out.
// `taken` maps each host port to the guest port it already goes to (0 for
// none); it is built from `list` when empty, and kept up to date.
void add_port_forward(const VBOX_PORT_FORWARD& read,
                      std::vector<VBOX_PORT_FORWARD>& list,
                      std::vector<int32_t>& taken, const REPORTER& out) {
  if (const char* problem = port_range_problem(read)) {
    char text[256];
    snprintf(text, sizeof(text),
             "%s (host port %d, guest port %d, nports %d); forward left out",
             problem, read.host_port, read.guest_port, read.nports);
    out.report(kForwardWhere, true, text);
    return;
  }
  const int32_t count = read.nports == 0 ? 1 : read.nports;
  if (taken.empty()) {
    taken.assign(kLastPort + 1, 0);
    for (const VBOX_PORT_FORWARD& kept : list) {
      if (kept.host_port < 1 || kept.host_port > kLastPort) continue;
      if (!taken[kept.host_port]) taken[kept.host_port] = kept.guest_port;
    }
  }
  int dropped = 0;
  for (int32_t i = 0; i < count; i++) {
    VBOX_PORT_FORWARD one;
    one.host_port = read.host_port + i;
    one.guest_port = read.guest_port + i;
    one.is_remote = read.is_remote;
    if (int32_t earlier = taken[one.host_port]) {
      if (++dropped <= kDuplicateLinesShown) {
        out.report(
            kJobWhere, true,
            describe_duplicate_forward(one.host_port, one.guest_port, earlier));
      }
      continue;
    }
    taken[one.host_port] = one.guest_port;
    list.push_back(one);
  }
  if (dropped > kDuplicateLinesShown) {
    out.report(kJobWhere, true,
               std::to_string(dropped - kDuplicateLinesShown) +
                   " more forwards from host port " +
                   std::to_string(read.host_port) +
                   " repeat earlier host ports; left out");
  }
}

void set_reason(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// 0 when the forwards kept stay within the bound; otherwise -112 with the
// count and the bound in `why`.
int check_forward_count(size_t count, std::string* why) {
  if (count <= static_cast<size_t>(kMaxForwardedPorts)) return 0;
  set_reason(why, "Job file forwards " + std::to_string(count) +
                      " host ports (every <port_forward> range together); "
                      "at most " +
                      std::to_string(kMaxForwardedPorts) + " are allowed");
  return ERR_XML_PARSE;
}

// Why a time or size cannot be used, or "". NaN would pass every
// comparison the loop makes as "done", a negative duration as "used up".
std::string value_problem(const JOB_NUMBER_ELEMENT&, double value) {
  if (!std::isfinite(value)) return "not a finite number";
  if (value < 0) return "negative";
  return "";
}
std::string value_problem(const JOB_INTEGER_ELEMENT& e, int32_t value) {
  if (value >= e.lowest && value <= e.highest) return "";
  if (value == 0 && e.refused_as_zero) return "";
  return "outside " + std::to_string(e.lowest) + ".." +
         std::to_string(e.highest);
}

const char* refused_as_zero(const JOB_NUMBER_ELEMENT&) { return nullptr; }
const char* refused_as_zero(const JOB_INTEGER_ELEMENT& e) {
  return e.refused_as_zero;
}

std::string shown_value(double value) { return format_number(value); }
std::string shown_value(int32_t value) { return std::to_string(value); }

// One of `table`'s elements, read by `read` and checked by value_problem:
// a refused value is reported and left out or stored as 0, as its row
// says. True when the token was one of them; `failed` then says its value
// did not convert.
template <typename ELEMENT, typename T>
bool read_checked_element(const std::vector<ELEMENT>& table,
                          bool (XML_READER::*read)(const char*, T&),
                          VBOX_JOB& job, XML_READER& reader,
                          const REPORTER& out, bool& failed) {
  for (const ELEMENT& e : table) {
    if (!reader.token_is(e.name)) continue;
    T value = 0;
    failed = !(reader.*read)(e.name, value);
    if (failed) return true;
    const std::string problem = value_problem(e, value);
    if (!problem.empty()) {
      const char* as_zero = refused_as_zero(e);
      out.report(kJobWhere, true,
                 std::string("<") + e.name + "> " + shown_value(value) +
                     " refused (" + problem + "); " +
                     (as_zero ? as_zero : "left out"));
      if (!as_zero) {
        out.left_out(e.name);
        return true;
      }
      value = 0;
    }
    job.*e.field = value;
    return true;
  }
  return false;
}

// One of `table`'s elements, stored by `read` as it is. True when the token
// was one of them; `failed` then says its value did not convert.
template <typename ELEMENT, typename T>
bool read_table_element(const std::vector<ELEMENT>& table,
                        bool (XML_READER::*read)(const char*, T&),
                        VBOX_JOB& job, XML_READER& reader, bool& failed) {
  for (const ELEMENT& e : table) {
    if ((reader.*read)(e.name, job.*e.field)) return true;
    if (reader.token_is(e.name)) {
      failed = true;
      return true;
    }
  }
  return false;
}

// Reads one of the table's elements. True when the token was one of them
// (whatever came of its value); `failed` then says its value did not convert.
bool read_element(VBOX_JOB& job, XML_READER& reader, const REPORTER& out,
                  bool& failed) {
  failed = false;
  reader.value_text[0] = '\0';
  reader.value_is_tag = false;
  if (read_table_element(kJobTextElements, &XML_READER::read_long_text, job,
                         reader, failed)) {
    return true;
  }
  if (read_checked_element(kJobNumberElements, &XML_READER::read_double, job,
                           reader, out, failed)) {
    return true;
  }
  if (read_table_element(kJobFlagElements, &XML_READER::read_flag, job, reader,
                         failed)) {
    return true;
  }
  if (read_checked_element(kJobIntegerElements, &XML_READER::read_int, job,
                           reader, out, failed)) {
    return true;
  }
  for (const JOB_LIST_ELEMENT& e : kJobListElements) {
    std::string value;
    if (!reader.read_long_text(e.name, value)) {
      if (!reader.token_is(e.name)) continue;
      failed = true;
      return true;
    }
    if (e.plain_name_only && !is_plain_name(value)) {
      out.report(kJobWhere, true,
                 std::string("<") + e.name + "> '" + value +
                     "' refused (not a plain file name of the slot); left out");
      return true;
    }
    (job.*e.field).push_back(value);
    return true;
  }
  std::string upload;
  if (reader.read_long_text("intermediate_upload_file", upload)) {
    VBOX_UPLOAD_ITEM item;
    item.file = upload;
    job.intermediate_upload_files.push_back(item);
    return true;
  }
  failed = reader.token_is("intermediate_upload_file");
  return failed;
}

// Nothing but comments and white space may follow the root; the first
// thing that does is named, and reading stops there.
void report_after_root(XML_READER& reader, const REPORTER& out) {
  if (reader.read_token()) return;
  const std::string token = reader.token;
  if (reader.token_is_tag) {
    out.report(kJobWhere, true,
               "<" + token +
                   "> after </vbox_job>; it and all that follows are left out");
  } else {
    out.report(kJobWhere, false, "text after </vbox_job> ignored: " + token);
  }
}

}  // namespace

int VBOX_PORT_FORWARD::parse(XML_READER& reader, JOB_FILE_NOTES* notes) {
  REPORTER out{reader, notes};
  // Elements of the job met inside the forward, still open.
  std::vector<std::string> left_out;
  while (!reader.read_token()) {
    if (reader.token_is("/port_forward")) {
      if (host_port == 0) {
        out.report(kForwardWhere, true, "unspecified host port");
        return ERR_XML_PARSE;
      }
      if (guest_port == 0) {
        out.report(kForwardWhere, true, "unspecified guest port");
        return ERR_XML_PARSE;
      }
      return 0;
    }
    const std::string token = reader.token;
    if (!left_out.empty() && reader.token_is_tag && token[0] == '/' &&
        token.compare(1, std::string::npos, left_out.back()) == 0) {
      left_out.pop_back();
      continue;
    }
    if (!left_out.empty() && !reader.token_is_tag) continue;
    if (reader.read_flag("is_remote", is_remote)) continue;
    if (reader.read_int("host_port", host_port)) continue;
    if (reader.read_int("guest_port", guest_port)) continue;
    if (reader.read_int("nports", nports)) continue;
    if (reader.token_is_tag && !token.empty() && token[0] != '/') {
      std::string name = token;
      if (name.back() == '/') name.pop_back();
      const char* parent = job_element_parent(name);
      if (!parent || strcmp(parent, "port_forward") != 0) {
        // Its text and end tag belong to it: one line for the element.
        if (left_out.empty()) {
          out.report(kForwardWhere, true,
                     parent ? describe_misplaced_element(name, "port_forward")
                            : "unknown element <" + name +
                                  "> (a forward holds host_port, guest_port, "
                                  "nports and is_remote); left out");
        }
        if (token.back() != '/') left_out.push_back(name);
        continue;
      }
    }
    out.report(kForwardWhere, false, "unexpected text " + token);
  }
  return ERR_XML_PARSE;
}

void VBOX_JOB::set_defaults() { *this = VBOX_JOB(); }

int VBOX_JOB::parse(std::string* why, JOB_FILE_NOTES* notes) {
  std::string path;
  resolve_slot_file(kJobFile, path);
  if (path.size() >= kMaxJobPath) path.resize(kMaxJobPath - 1);
  return parse_path(path, why, notes);
}

int VBOX_JOB::parse_path(const std::string& path, std::string* why,
                         JOB_FILE_NOTES* notes) {
  int open_error = 0;
  // A FIFO or a device would block the start or never end.
  FILE* f = open_regular_for_reading(path.c_str(), &open_error);
  if (!f) {
    if (!notes) {
      write_log_line("VBOX_JOB::parse(): can't open job file %s", path.c_str());
    }
    std::string shown = path;
    if (!path.empty() && path[0] != '/') {
      char absolute[4096];
      absolute_path_of(path.c_str(), absolute);
      shown = absolute;
    }
    if (!path_exists(path.c_str())) {
      set_reason(why, "Job file " + shown + " is missing");
    } else if (open_error == EINVAL) {
      set_reason(why,
                 "Job file " + shown + " can't be read: not a regular file");
    } else {
      set_reason(why, "Job file " + shown + " can't be read: " +
                          strerror(open_error ? open_error : EIO));
    }
    return ERR_FOPEN;
  }
  TEXT_STREAM stream;
  stream.attach_file(f);
  XML_READER reader;
  reader.attach(&stream);
  int result = parse(reader, why, notes);
  fclose(f);
  return result;
}

int VBOX_JOB::parse(XML_READER& reader, std::string* why,
                    JOB_FILE_NOTES* notes) {
  REPORTER out{reader, notes};
  std::string found;
  if (!reader.open_root("vbox_job", &found)) {
    if (reader.utf16) {
      set_reason(why,
                 "Job file is UTF-16 text: keldrun reads UTF-8 only (save it "
                 "as UTF-8)");
    } else if (found.empty()) {
      set_reason(why, "Job file is not XML: it does not begin with an element");
    } else {
      set_reason(why, "Job file has the root element <" + found +
                          "> instead of <vbox_job>");
    }
    return ERR_XML_PARSE;
  }
  // Unknown elements still open: their text and end tags were reported
  // with their start tag.
  std::vector<std::string> unknown;
  // The end tag of a known element whose value did not convert, which the
  // reader may not have reached.
  std::string failed_end;
  std::vector<int32_t> taken_ports;  // see add_port_forward
  while (!reader.read_token()) {
    const std::string token = reader.token;
    if (!failed_end.empty()) {
      const bool is_end = token == failed_end;
      failed_end.clear();
      if (is_end) continue;
    }
    if (!reader.token_is_tag) {
      if (unknown.empty()) {
        out.report(kJobWhere, false, "unexpected text " + token);
      }
      continue;
    }
    if (token[0] == '/') {
      if (!unknown.empty() &&
          token.compare(1, std::string::npos, unknown.back()) == 0) {
        unknown.pop_back();
      } else if (token == "/vbox_job") {
        report_after_root(reader, out);
        return check_forward_count(port_forwards.size(), why);
      } else {
        out.report(kJobWhere, false, "unexpected text " + token);
      }
      continue;
    }
    bool failed = false;
    if (read_element(*this, reader, out, failed)) {
      std::string name = token;
      if (!name.empty() && name.back() == '/') name.pop_back();
      out.seen(name.c_str());
      if (failed && reader.value_is_tag && reader.value_text[0] != '/') {
        // The element inside is named; both end tags go with it.
        std::string inner = reader.value_text;
        if (unknown.empty()) {
          out.report(kJobWhere, true,
                     describe_element_inside_value(inner, name));
        }
        out.left_out(name);
        unknown.push_back(name);
        if (!inner.empty() && inner.back() != '/') unknown.push_back(inner);
      } else if (failed) {
        std::string value = reader.value_text;
        std::string text;
        if (!strcmp(job_element_form(name), "text")) {
          text = "<" + name + "> does not hold plain text; left out";
        } else {
          if (value == "/" + name || value.empty()) {
            value = "an empty value";
          } else {
            value = "'" + value + "'";
          }
          text = "<" + name + "> " + value + " is not " +
                 job_element_form(name) + "; left out";
        }
        out.report(kJobWhere, true, text);
        out.left_out(name);
        failed_end = "/" + name;
      }
      continue;
    }
    if (token == "port_forward") {
      out.seen("port_forward");
      VBOX_PORT_FORWARD forward;
      // A forward without both ports cannot be set up; its reason is
      // reported and it is left out rather than handed to VM creation.
      if (forward.parse(reader, notes) == 0) {
        add_port_forward(forward, port_forwards, taken_ports, out);
      }
      continue;
    }
    if (unknown.empty()) {
      const std::string misplaced = describe_misplaced_element(token, kJobRoot);
      out.report(
          kJobWhere, true,
          misplaced.empty() ? describe_unknown_element(token) : misplaced);
    }
    if (!token.empty() && token.back() != '/') unknown.push_back(token);
  }
  // A last line break ends the last line; it starts no new one.
  set_reason(why, "Job file ends before </vbox_job> (reading stopped at line " +
                      std::to_string(out.line()) + ")");
  return ERR_XML_PARSE;
}
