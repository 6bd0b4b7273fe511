// Runs the real keldrun binary, as a person or a script would, in the
// current directory.
#ifndef KELDRUN_TESTS_SUPPORT_KELDRUN_RUN_H_
#define KELDRUN_TESTS_SUPPORT_KELDRUN_RUN_H_

#include <string>
#include <vector>

struct KELDRUN_RUN {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error, when it went to a file
};

// Starts keldrun with `args` and waits for it. Its standard output is
// captured; its standard error goes to `err_file` (read back into `err`)
// when that is given, and is left alone otherwise, so that a run leaves
// nothing behind in the directory.
KELDRUN_RUN run_keldrun(const std::vector<std::string>& args,
                        const char* err_file = nullptr);

#endif  // KELDRUN_TESTS_SUPPORT_KELDRUN_RUN_H_
