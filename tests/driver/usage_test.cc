// keldrun --help and --version, run as a person would, in an empty slot.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/entry.h"
#include "tests/support/keldrun_run.h"
#include "tests/support/slot_dir.h"

namespace {

using RUN = KELDRUN_RUN;

// Hidden files and directories count like any other entry. A directory that cannot be opened gives
// -1, which no caller expects, so it shows as a failure and not as an empty slot.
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
  // Built from the version constants, so a new release needs no edit here; 1, 2 and 3 would give
  // "keldrun (1.2.3)" and a line end.
  const std::string version = "keldrun (" + std::to_string(kVersionMajor) +
                              "." + std::to_string(kVersionMinor) + "." +
                              std::to_string(kVersionRevision) + ")\n";
  struct ROW {
    std::vector<std::string> args;
    std::string expect;  // the whole output, or a piece of it
    bool whole;
  };
  // The second row shows that arguments after --version change nothing. Help is checked by pieces,
  // so its other wording may change freely.
  const ROW rows[] = {
      {{"--version"}, version, true},
      {{"--version", "--trickle", "5"}, version, true},
      {{"--help"}, "Usage: keldrun [--trickle SECONDS]", false},
      {{"--help"}, "--register_only", false},
      {{"--help"}, "slot directory", false},
  };
  for (const ROW& row : rows) {
    // Three rows share --help, so the expected text is needed to tell them apart in a failure.
    SCOPED_TRACE(row.args[0] + " " + row.expect);
    RUN r = run_keldrun(row.args);
    EXPECT_EQ(r.status, 0);
    if (row.whole) {
      EXPECT_EQ(r.out, row.expect);
    } else {
      EXPECT_NE(r.out.find(row.expect), std::string::npos) << r.out;
    }
    // Nothing is removed between rows, so a file left by one run fails that row and the ones after
    // it.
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
    // The next row must find markers of its own run, not these. One marker is enough for the check
    // above, so some names may be absent and the result of unlink is ignored.
    for (const char* name :
         {"orvik_finish_called", "orvik_temporary_exit", "stderr.txt",
          "vbox_trace.txt", "vbox_replay.txt"}) {
      unlink(name);
    }
  }
}

// The mistakes a project made in its own job, each named with its line;
// the check reads the file only.
TEST_F(USAGE_TEST, CheckJobNamesEveryMistakeWithItsLine) {
  copy_fixture("vbox_job_mistakes.xml", "vbox_job.xml");
  for (const char* version : {"", "7.0.10"}) {
    SCOPED_TRACE(version);
    std::vector<std::string> args = {"--check-job"};
    if (version[0]) args.insert(args.end(), {"--vbox-version", version});
    RUN r = run_keldrun(args);
    EXPECT_EQ(r.status, 2) << r.out;
    const char* const lines[] = {
        "vbox_job.xml:3: error: unknown element <memory_sise_mb> (closest "
        "known name <memory_size_mb>); left out\n",
        "vbox_job.xml:4: error: <memory_size_mb> 'lots' is not a number; "
        "left out\n",
        "vbox_job.xml:6: error: unknown element <trickle_trigger_files> (a "
        "list is written as <trickle_trigger_file> repeated, one element per "
        "entry); left out\n",
        "vbox_job.xml:7: error: unknown element <intermediate_upload_files> "
        "(a list is written as <intermediate_upload_file> repeated, one "
        "element per entry); left out\n",
        "vbox_job.xml:10: error: forward of host port 8081 to guest port 22 "
        "left out: the forward of host port 8081 to guest port 81 comes "
        "first\n",
        "vbox_job.xml:11: error: <copy_to_shared> '/etc/hostname' refused "
        "(not a plain file name of the slot); left out\n",
        "vbox_job.xml:12: warning: <pf_host_port> has no effect",
    };
    for (const char* line : lines) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // The size that did not convert is named once.
    EXPECT_EQ(r.out.find("<memory_size_mb> 0"), std::string::npos) << r.out;
    EXPECT_EQ(entries_in_working_dir(), 1);  // the job file alone
  }
  RUN r = run_keldrun({"--check-job", "--vbox-version", "7.0.10"});
  // The controller itself stops before createvm without a usable size, so
  // no command of the VM is listed, and the stop is no second mistake.
  EXPECT_NE(r.out.find("\nVM creation on VirtualBox 7.0.10 is not listed: "
                       "without a usable memory size (above) it stops before "
                       "its first command.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("createvm"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vbox_job.xml: 6 errors, 1 warning\n"),
            std::string::npos)
      << r.out;
}

TEST_F(USAGE_TEST, CheckJobStatusesAndTheExampleJob) {
  const std::string example =
      std::string(KELDRUN_FIXTURES_DIR) + "/../../examples/vbox_job.xml";
  write_file("warned.xml",
             "<vbox_job><os_name>Linux26</os_name><memory_size_mb>64"
             "</memory_size_mb><enable_pemu/></vbox_job>");
  write_file("cut.xml", "<vbox_job>\n<colour/>");
  // The README's job: a 64-bit guest on a host with hardware
  // virtualisation.
  write_file("wide.xml",
             "<vbox_job><os_name>Linux26_64</os_name><memory_size_mb>512"
             "</memory_size_mb></vbox_job>");
  auto ports = [](const char* nports) {
    return std::string(
               "<vbox_job><os_name>Linux26</os_name><memory_size_mb>64"
               "</memory_size_mb><enable_network/><port_forward><host_port>1"
               "</host_port><guest_port>1</guest_port><nports>") +
           nports + "</nports></port_forward></vbox_job>";
  };
  write_file("all_ports.xml", ports("65535"));
  write_file("most_ports.xml", ports("256"));
  struct ROW {
    std::vector<std::string> args;
    int status;
    std::string piece;  // of the output
  };
  const ROW rows[] = {
      {{"--check-job", example}, 0, example + ": 0 errors, 0 warnings\n"},
      {{"--check-job", example, "--vbox-version", "6.1.40"},
       0,
       "\nVBoxManage -q modifyvm \"orvik_2b48756fa57740ac\" --memory 256 \n"},
      {{"--check-job", "warned.xml"},
       1,
       "warned.xml:1: warning: <enable_pemu> has no effect\n"},
      {{"--check-job", "missing.xml"},
       2,
       "missing.xml: error: Job file " + slot + "/missing.xml is missing\n"},
      {{"--check-job", "cut.xml"},
       2,
       "cut.xml:2: error: unknown element <colour>; left out\n"
       "cut.xml: error: Job file ends before </vbox_job> (reading stopped at "
       "line 2)\n"},
      {{"--check-job", "warned.xml", "--vbox-version", "seven"},
       2,
       "--vbox-version takes a release such as 7.0.10, not 'seven'"},
      {{"--check-job", "warned.xml", "--vbox-version", "6.1.0"},
       1,
       "--clipboard disabled \n    warning: refused (best effort) by 6.1.0"},
      {{"--check-job", "wide.xml", "--vbox-version", "7.0.10"},
       0,
       "--ostype \"Linux26_64\" --register\n"},
      {{"--check-job", "warned.xml", "--memory_size_mb", "3"},
       2,
       "warned.xml: error: --memory_size_mb 3: VirtualBox takes"},
      {{"--check-job", "all_ports.xml"},
       2,
       "all_ports.xml: error: Job file forwards 65535 host ports (every "
       "<port_forward> range together); at most 256 are allowed\n"},
      {{"--check-job", "most_ports.xml"},
       0,
       "most_ports.xml: 0 errors, 0 warnings\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.args.back());
    RUN r = run_keldrun(row.args);
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_NE(r.out.find(row.piece), std::string::npos) << r.out;
    EXPECT_EQ(entries_in_working_dir(), 5);
  }
}

}  // namespace
