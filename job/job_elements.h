// The elements of vbox_job.xml as tables, for the reader and the checker,
// and the texts that name a problem with one of them.
#ifndef KELDRUN_JOB_JOB_ELEMENTS_H_
#define KELDRUN_JOB_JOB_ELEMENTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "job/vbox_job.h"

struct JOB_TEXT_ELEMENT {
  const char* name;
  std::string VBOX_JOB::*field;
};
struct JOB_NUMBER_ELEMENT {
  const char* name;
  double VBOX_JOB::*field;  // finite and not negative
};
struct JOB_FLAG_ELEMENT {
  const char* name;
  bool VBOX_JOB::*field;
};
// A port or a count: a value outside lowest..highest is refused.
struct JOB_INTEGER_ELEMENT {
  const char* name;
  int32_t VBOX_JOB::*field;
  int32_t lowest = 0;   // smallest value taken
  int32_t highest = 0;  // largest value taken
  // Null: a refused value is left out. Otherwise 0 is taken as well, a
  // refused value is stored as 0, and the line ends with this text.
  const char* refused_as_zero = nullptr;
};
struct JOB_LIST_ELEMENT {
  const char* name;
  std::vector<std::string> VBOX_JOB::*field;
  bool plain_name_only;  // a file name of the slot, with no directory part
};

extern const std::vector<JOB_TEXT_ELEMENT> kJobTextElements;
extern const std::vector<JOB_NUMBER_ELEMENT> kJobNumberElements;
extern const std::vector<JOB_FLAG_ELEMENT> kJobFlagElements;
extern const std::vector<JOB_INTEGER_ELEMENT> kJobIntegerElements;
extern const std::vector<JOB_LIST_ELEMENT> kJobListElements;

// Every element name the reader knows, port_forward and
// intermediate_upload_file included.
std::vector<std::string> job_element_names();

constexpr char kJobRoot[] = "vbox_job";
// The elements of one port_forward.
extern const std::vector<std::string> kPortForwardElements;

// The element that element `name` stands in: kJobRoot for the job's own,
// "port_forward" for a forward's, "" for the root itself; null for a name
// the job file does not know.
const char* job_element_parent(const std::string& name);

// For start tag `tag` met inside element `inside`: "" when it belongs
// there or is unknown, else the line that names where it belongs.
std::string describe_misplaced_element(const std::string& tag,
                                       const std::string& inside);

// For start tag `tag` met where the value of element `outer` should be.
std::string describe_element_inside_value(const std::string& tag,
                                          const std::string& outer);

// Not empty, no '/', and neither "." nor "..": a name that stays in the
// directory it is looked up in.
bool is_plain_name(const std::string& name);

// What a value of element `name` must be: "a number", "an integer", "0 or
// 1" (a flag), or "text".
const char* job_element_form(const std::string& name);

// "unknown element <x>; left out", naming the closest known element when
// one is near, or the list element a plural name was meant to be.
std::string describe_unknown_element(const std::string& tag);

// The line for a forward left out because an earlier one has its host port.
std::string describe_duplicate_forward(int32_t host_port, int32_t guest_port,
                                       int32_t earlier_guest_port);

#endif  // KELDRUN_JOB_JOB_ELEMENTS_H_
