// The values the simulator writes into init_data.xml, and the writer. The
// layout follows what the client writes: the task's fields in a fixed order,
// then <host_info>, <proxy_info> and <global_preferences>.
#ifndef KELDRUN_TOOLS_CLIENTSIM_INIT_DATA_H_
#define KELDRUN_TOOLS_CLIENTSIM_INIT_DATA_H_

#include <cstdio>
#include <map>
#include <string>

// Element name to value text, for every element the writer knows. Numbers
// are kept as given and printed with "%d" or "%f" when written.
struct INIT_VALUES {
  std::map<std::string, std::string> values;
};

// Every known element at its default: version 7.20.0, slot 0, one CPU,
// checkpoints every 300 s, a deadline a week from now, this host's
// processors and memory, client_pid 0, shm_key 0.
INIT_VALUES default_init_values();

// Sets one value from "name=value". Returns 0, or -22 (EINVAL) with a line
// in `error` for an unknown name or a value that is not of the element's
// type (integer, number, 0/1 flag or text).
int set_init_value(INIT_VALUES* init, const std::string& setting,
                   std::string* error);

// The value of `name`, "" when unknown.
std::string init_value(const INIT_VALUES& init, const std::string& name);

// Writes the whole <app_init_data> document. Texts are entity-encoded; empty
// optional texts are left out. Returns 0, or -EIO when the stream failed.
int write_init_data(FILE* out, const INIT_VALUES& init);
// Writes `path` (created or truncated). Returns 0 or -errno.
int write_init_data_file(const std::string& path, const INIT_VALUES& init);

#endif  // KELDRUN_TOOLS_CLIENTSIM_INIT_DATA_H_
