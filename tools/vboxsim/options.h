// Option parsing for the subcommands, with the options each VirtualBox
// version accepts. Unknown options fail as the real tool's option parser
// fails: a syntax error (exit status 2) that carries no result code.
#ifndef KELDRUN_TOOLS_VBOXSIM_OPTIONS_H_
#define KELDRUN_TOOLS_VBOXSIM_OPTIONS_H_

#include <string>
#include <vector>

#include "tools/vboxsim/output.h"
#include "tools/vboxsim/version.h"

namespace vboxsim {

struct OPTION_DEF {
  const char* name;  // "--memory"; a trailing '#' stands for a number 1..8
  bool has_value;
  int from[3];   // first version that accepts it ({0,0,0}: always)
  int until[3];  // first version that rejects it again ({0,0,0}: never)
};

struct PARSED_OPTION {
  std::string name;   // as given, without "=value"
  std::string value;  // "" for flags
};

struct PARSED_ARGS {
  std::vector<std::string> positional;  // non-option words, in order
  std::vector<PARSED_OPTION> options;   // in order
  bool has(const std::string& name) const;
  std::string get(const std::string& name,
                  const std::string& fallback = "") const;
};

// The option table of a command ("modifyvm", "storagectl", "storageattach",
// "sharedfolder", "bandwidthctl", "createvm", "registervm", "unregistervm",
// "closemedium", "showvminfo", "showhdinfo", "startvm", "snapshot take",
// "snapshot list", "debugvm", "list"). Unknown commands get an empty table.
const std::vector<OPTION_DEF>& command_options(const std::string& command);
// Whether `def` is accepted by version `v` (lpt ports need a Linux or
// Windows host).
bool option_accepted(const SIM_VERSION& v, const std::string& host_os,
                     const OPTION_DEF& def);

// Parses args[first..] against the command's table for version `v`. On a
// syntax error prints it into `out` and returns -1; otherwise 0.
int parse_options(const SIM_VERSION& v, const std::string& host_os,
                  const std::vector<std::string>& args, size_t first,
                  const std::string& command, PARSED_ARGS* parsed, OUTPUT* out);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_OPTIONS_H_
