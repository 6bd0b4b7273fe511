// keldrun --help and --version, run as a person would, in an empty slot.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/entry.h"
#include "tests/support/slot_dir.h"

namespace {

struct RUN {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
};

RUN run_keldrun(const std::vector<std::string>& args) {
  RUN run;
  int ends[2];
  if (pipe(ends) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    std::vector<const char*> argv = {KELDRUN_BINARY};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(KELDRUN_BINARY, const_cast<char* const*>(argv.data()));
    _exit(98);
  }
  close(ends[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(ends[0], buffer, sizeof(buffer))) > 0) {
    run.out.append(buffer, n);
  }
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

int entries_in_working_dir() {
  DIR* d = opendir(".");
  if (!d) return -1;
  int count = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") count++;
  }
  closedir(d);
  return count;
}

class USAGE_TEST : public SLOT_DIR_TEST {};

TEST_F(USAGE_TEST, HelpAndVersionPrintAndTouchNoFile) {
  const std::string version = "keldrun (" + std::to_string(kVersionMajor) +
                              "." + std::to_string(kVersionMinor) + "." +
                              std::to_string(kVersionRevision) + ")\n";
  struct ROW {
    std::vector<std::string> args;
    std::string expect;  // the whole output, or a piece of it
    bool whole;
  };
  const ROW rows[] = {
      {{"--version"}, version, true},
      {{"--version", "--trickle", "5"}, version, true},
      {{"--help"}, "Usage: keldrun [--trickle SECONDS]", false},
      {{"--help"}, "--register_only", false},
      {{"--help"}, "slot directory", false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.expect);
    RUN r = run_keldrun(row.args);
    EXPECT_EQ(r.status, 0);
    if (row.whole) {
      EXPECT_EQ(r.out, row.expect);
    } else {
      EXPECT_NE(r.out.find(row.expect), std::string::npos) << r.out;
    }
    EXPECT_EQ(entries_in_working_dir(), 0);
  }
}

// Only a whole first argument asks for the text; elsewhere (here the value
// of --trickle) or as a longer word the program starts as the client's
// program, prints nothing and leaves its runtime's files.
TEST_F(USAGE_TEST, OtherArgumentListsStartTheProgram) {
  const std::vector<std::string> rows[] = {
      {"--trickle", "--help"},
      {"--helpx"},
      {"-version"},
  };
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args[0]);
    RUN r = run_keldrun(args);
    EXPECT_EQ(r.out, "");
    // Without VirtualBox the run ends through the runtime, with either
    // marker for the client.
    EXPECT_TRUE(access("orvik_finish_called", F_OK) == 0 ||
                access("orvik_temporary_exit", F_OK) == 0);
    EXPECT_EQ(access("stderr.txt", F_OK), 0);
    for (const char* name :
         {"orvik_finish_called", "orvik_temporary_exit", "stderr.txt",
          "vbox_trace.txt", "vbox_replay.txt"}) {
      unlink(name);
    }
  }
}

}  // namespace
