// Preparing the slot directory: the job's files, as copies, symbolic links
// or <soft_link> files, and init_data.xml.
#ifndef KELDRUN_TOOLS_CLIENTSIM_SLOT_H_
#define KELDRUN_TOOLS_CLIENTSIM_SLOT_H_

#include <string>
#include <vector>

#include "tools/clientsim/init_data.h"

enum JOB_FILE_MODE { COPY_FILE, SYMBOLIC_LINK, SOFT_LINK_FILE };

struct JOB_FILE {
  std::string source;    // path of the file to put into the slot
  std::string name;      // its name in the slot; "" for the source's base name
  int mode = COPY_FILE;  // a JOB_FILE_MODE
};

// Parses "SOURCE" or "SOURCE=NAME" into a job file of `mode`.
JOB_FILE job_file_of(const std::string& arg, int mode);

// The absolute form of `path` (relative paths are taken from the current
// directory); the path itself when the directory cannot be read.
std::string absolute_path(const std::string& path);

// Creates `slot` (and missing parents) and puts each file there. Returns 0,
// or -errno with a line in `error`.
int prepare_slot(const std::string& slot, const std::vector<JOB_FILE>& files,
                 std::string* error);

// Creates a directory and its missing parents. Returns 0 or -errno.
int make_directories(const std::string& path);

#endif  // KELDRUN_TOOLS_CLIENTSIM_SLOT_H_
