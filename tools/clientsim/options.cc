/*
 * Turns the command line into a CLIENTSIM_OPTIONS. parse_command_line walks the arguments, sets
 * the plain switches itself, hands options with a value to take_option, and keeps the rest as the
 * program and its arguments. The first error ends the parsing and comes back as a nonzero result
 * with a line in `error`. Options are applied as they are met, so `opt` may be partly changed by
 * then, and a later --slot replaces an earlier one.
 */
#include "tools/clientsim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool to_double(const char* s, double* out) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(s, &end);
  // Refuses text without a number, trailing characters, overflow, "inf" and "nan"; `out` is
  // written only on success.
  if (end == s || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool to_int32(const char* s, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  // Base 0 goes by the prefix, so a key can be given in hexadecimal: "0x10" is 16, "010" is 8 and
  // "10" is 10.
  long v = strtol(s, &end, 0);
  if (end == s || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
    return false;
  *out = int32_t(v);
  return true;
}

bool read_text_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

// The settings of reread_app_info steps must name known elements.
int check_reread_settings(const CLIENTSIM_OPTIONS& opt, std::string* error) {
  // Tried on a copy: a bad setting is reported before the program starts, while opt.init keeps the
  // values the run begins with.
  INIT_VALUES scratch = opt.init;
  for (const SCENARIO_STEP& step : opt.scenario)
    for (const std::string& s : step.settings)
      if (set_init_value(&scratch, s, error) != 0) return -EINVAL;
  return 0;
}

int bad(std::string* error, const std::string& text) {
  *error = text;
  return -EINVAL;
}

int take_option(const std::string& name, const char* value,
                CLIENTSIM_OPTIONS* opt, std::string* error) {
  std::string text;
  if (name == "--slot") {
    opt->slot = value;
  } else if (name == "--file") {
    opt->files.push_back(job_file_of(value, COPY_FILE));
  } else if (name == "--symlink") {
    opt->files.push_back(job_file_of(value, SYMBOLIC_LINK));
  } else if (name == "--soft-link") {
    opt->files.push_back(job_file_of(value, SOFT_LINK_FILE));
  } else if (name == "--init") {
    return set_init_value(&opt->init, value, error);
  } else if (name == "--shm-key") {
    if (!to_int32(value, &opt->shm_key)) return bad(error, "bad --shm-key");
  } else if (name == "--scenario") {
    return parse_scenario(value, &opt->scenario, error);
  } else if (name == "--scenario-file") {
    if (!read_text_file(value, &text))
      return bad(error, std::string("cannot read ") + value);
    return parse_scenario(text, &opt->scenario, error);
  } else if (name == "--second") {
    // The range test reads the value that to_double has just stored. 0 is refused because
    // scenario_now divides by it, whereas --timeout accepts 0.
    if (!to_double(value, &opt->second) || opt->second <= 0)
      return bad(error, "bad --second");
  } else if (name == "--timeout") {
    if (!to_double(value, &opt->timeout) || opt->timeout < 0)
      return bad(error, "bad --timeout");
  } else if (name == "--upload-status") {
    if (!to_int32(value, &opt->upload_status))
      return bad(error, "bad --upload-status");
  } else if (name == "--record") {
    opt->record_path = value;
  } else {
    return bad(error, "unknown option " + name);
  }
  return 0;
}

// Lists the switches that stand alone. An unknown name counts as taking a value, so it goes on to
// take_option, which reports it.
bool takes_value(const std::string& name) {
  return name != "--mmap" && name != "--client-pid" && name != "--quiet" &&
         name != "--help";
}

}  // namespace

const char* usage_text() {
  return "usage: orvik-clientsim [options] [--] PROGRAM [ARG...]\n"
         "  --slot DIR              slot directory (default: slot)\n"
         "  --file SRC[=NAME]       copy a job file into the slot\n"
         "  --symlink SRC[=NAME]    put a symbolic link to it there\n"
         "  --soft-link SRC[=NAME]  put a <soft_link> file for it there\n"
         "  --init NAME=VALUE       an init_data.xml value\n"
         "  --shm-key KEY           System V key (default: a free one)\n"
         "  --mmap                  shm_key -1: map orvik_mmap_file\n"
         "  --client-pid            give client_pid instead of heartbeats\n"
         "  --scenario TEXT         steps, e.g. \"5 suspend; 8 resume\" or\n"
         "                          \"when shared/done quit\" (a file in "
         "the slot)\n"
         "  --scenario-file FILE    steps from a file\n"
         "  --second SECONDS        real length of a scenario second "
         "(default: 1)\n"
         "  --timeout SECONDS       kill the program after this many "
         "scenario seconds\n"
         "  --upload-status N       status of upload answers (default: 0)\n"
         "  --record FILE           every message, one a line\n"
         "  --quiet                 no progress line\n";
}

// Returns 0 when the options are complete, 1 for --help with the usage text in `error`, or a
// negative code.
int parse_command_line(int argc, char** argv, CLIENTSIM_OPTIONS* opt,
                       std::string* error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--") {
      ++i;
      break;
    }
    // The first argument that does not begin with "--" is the program, and what follows belongs to
    // it: in "--slot s1 ./prog --quiet" the last word goes to ./prog. A separate "--" is needed
    // only for a program whose own name begins that way.
    if (name.compare(0, 2, "--") != 0) break;
    if (name == "--help") {
      *error = usage_text();
      return 1;
    }
    if (name == "--mmap") {
      opt->shm_key = -1;
    } else if (name == "--client-pid") {
      opt->give_client_pid = true;
    } else if (name == "--quiet") {
      opt->show_progress = false;
    } else if (takes_value(name)) {
      if (i + 1 >= argc) return bad(error, name + " needs a value");
      // The next argument is taken as the value whatever it looks like, even when it begins with
      // "--".
      int r = take_option(name, argv[++i], opt, error);
      if (r != 0) return r;
    }
  }
  for (; i < argc; ++i) opt->program.push_back(argv[i]);
  if (opt->program.empty()) return bad(error, "no program given");
  // Comes last because the scenario may be given by any of the options before.
  return check_reread_settings(*opt, error);
}
