// The program's state file vbox_checkpoint.xml in the slot: the job clock,
// the host ports and the restart count across restarts of the task. Its
// fields are one table, kStateFields; the reader and the writer follow it.
#ifndef KELDRUN_JOB_VBOX_CHECKPOINT_H_
#define KELDRUN_JOB_VBOX_CHECKPOINT_H_

#include <cstdint>
#include <cstdio>
#include <string>

// The largest restart count the state file holds.
constexpr int32_t kMaxCrashRestarts = 1000;

constexpr char kStateFile[] = "vbox_checkpoint.xml";

struct VBOX_CHECKPOINT {
  double elapsed_time = 0;          // seconds of job time at the last save
  double cpu_time = 0;              // seconds of job CPU time at the last save
  int32_t webapi_port = 0;          // host port of the web application; 0 none
  int32_t remote_desktop_port = 0;  // host port of the remote desktop; 0 none
  // Restarts in a row after the VM process died, each from the checkpoint
  // snapshot; written only when not 0.
  int32_t vm_crash_restarts = 0;

  // read_state_file of kStateFile in the working directory.
  int parse();
  // Stores the two times and writes kStateFile through a temporary file
  // and a rename (the port files are write_port_files'). 0, ERR_FOPEN or
  // ERR_WRITE (the old file then stands whole).
  int save(double elapsed, double cpu);
};

// How a field is written and what a value read must be.
enum class STATE_FIELD_KIND {
  // "%f". NaN, negative or beyond kLargestCountable damages the whole file.
  TIME,
  // "%d". Outside 0..65535 is none (0).
  PORT,
  // "%d", written only when not 0. Below 0 is 0, above `most` is `most`.
  COUNT,
};

// One element of the state file, named as its member.
struct STATE_FIELD {
  const char* name;
  STATE_FIELD_KIND kind;
  double VBOX_CHECKPOINT::*time = nullptr;     // for TIME
  int32_t VBOX_CHECKPOINT::*number = nullptr;  // for PORT and COUNT
  int32_t most = 0;                            // for COUNT
};

constexpr STATE_FIELD time_field(const char* name,
                                 double VBOX_CHECKPOINT::*member) {
  return {name, STATE_FIELD_KIND::TIME, member, nullptr, 0};
}
constexpr STATE_FIELD port_field(const char* name,
                                 int32_t VBOX_CHECKPOINT::*member) {
  return {name, STATE_FIELD_KIND::PORT, nullptr, member, 0};
}
constexpr STATE_FIELD count_field(const char* name,
                                  int32_t VBOX_CHECKPOINT::*member,
                                  int32_t most) {
  return {name, STATE_FIELD_KIND::COUNT, nullptr, member, most};
}

// In the order of the file. A constant, so that it is complete before any
// static initializer reads or writes a state file.
inline constexpr STATE_FIELD kStateFields[] = {
    time_field("elapsed_time", &VBOX_CHECKPOINT::elapsed_time),
    time_field("cpu_time", &VBOX_CHECKPOINT::cpu_time),
    port_field("webapi_port", &VBOX_CHECKPOINT::webapi_port),
    port_field("remote_desktop_port", &VBOX_CHECKPOINT::remote_desktop_port),
    count_field("vm_crash_restarts", &VBOX_CHECKPOINT::vm_crash_restarts,
                kMaxCrashRestarts),
};

// Reads the state file at `path` into `record`; fields the file does not
// hold keep their values. 0; ERR_FOPEN when it is missing or cannot be
// opened; ERR_XML_PARSE for a wrong root or a file that ends early (fields
// read so far are kept). Each value is checked as its kind says, with a
// log line; a damaged time gives ERR_XML_PARSE with `record` as it was, as
// for a file that cannot be read.
int read_state_file(const char* path, VBOX_CHECKPOINT& record);
// The same from the open stream `f`, which the caller closes: one opening
// sees one version of a file that is being replaced.
int read_state_stream(FILE* f, VBOX_CHECKPOINT& record);

// The text of the state file for `record`.
std::string state_file_text(const VBOX_CHECKPOINT& record);

#endif  // KELDRUN_JOB_VBOX_CHECKPOINT_H_
