/*
 * Checks how a command line becomes CLIENTSIM_OPTIONS. Every test goes through one helper that
 * builds an argv and calls the parser, then compares the return value and either the filled fields
 * or the error text. The results seen here are 0 for success, -22 for a refused line and 1 for a
 * request for help.
 */
#include "tools/clientsim/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int parse(std::vector<std::string> args, CLIENTSIM_OPTIONS* opt,
          std::string* error) {
  args.insert(args.begin(), "orvik-clientsim");
  // These pointers lead into the local copy of the arguments and end with this call, so the
  // options must keep strings of their own.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return parse_command_line(int(argv.size()), argv.data(), opt, error);
}

TEST(CLIENTSIM_OPTIONS_TEST, TakesEveryOptionAndTheProgram) {
  CLIENTSIM_OPTIONS opt;
  std::string error;
  ASSERT_EQ(
      parse({"--slot",       "s",          "--file",      "a.xml=vbox_job.xml",
             "--symlink",    "disk.vdi",   "--soft-link", "x",
             "--init",       "ncpus=4",    "--shm-key",   "0x1234",
             "--client-pid", "--scenario", "3 quit",      "--second",
             "0.01",         "--timeout",  "30",          "--upload-status",
             "-2",           "--record",   "r.txt",       "--quiet",
             "--",           "./keldrun",  "--trickle",   "1"},
            &opt, &error),
      0)
      << error;
  EXPECT_EQ(opt.slot, "s");
  // The three kinds of file option share one list, in the order given: --file, --symlink,
  // --soft-link.
  ASSERT_EQ(opt.files.size(), 3u);
  EXPECT_EQ(opt.files[0].source, "a.xml");
  EXPECT_EQ(opt.files[0].name, "vbox_job.xml");
  EXPECT_EQ(opt.files[1].mode, SYMBOLIC_LINK);
  EXPECT_EQ(opt.files[2].mode, SOFT_LINK_FILE);
  EXPECT_EQ(init_value(opt.init, "ncpus"), "4");
  // The key may be written in hexadecimal.
  EXPECT_EQ(opt.shm_key, 0x1234);
  EXPECT_TRUE(opt.give_client_pid);
  ASSERT_EQ(opt.scenario.size(), 1u);
  EXPECT_EQ(opt.scenario[0].action, ACTION_QUIT);
  EXPECT_DOUBLE_EQ(opt.second, 0.01);
  EXPECT_DOUBLE_EQ(opt.timeout, 30);
  EXPECT_EQ(opt.upload_status, -2);
  EXPECT_EQ(opt.record_path, "r.txt");
  EXPECT_FALSE(opt.show_progress);
  // After "--" nothing is read as an option of the simulator, so --trickle stays with the program.
  EXPECT_EQ(opt.program,
            (std::vector<std::string>{"./keldrun", "--trickle", "1"}));
}

TEST(CLIENTSIM_OPTIONS_TEST, ProgramMayFollowWithoutDashes) {
  CLIENTSIM_OPTIONS opt;
  std::string error;
  // The first word that is not an option starts the program. If parsing went on, --not-ours would
  // be refused as unknown.
  ASSERT_EQ(parse({"--mmap", "prog", "--not-ours"}, &opt, &error), 0);
  // The --mmap option is another way to ask for key -1.
  EXPECT_EQ(opt.shm_key, -1);
  EXPECT_EQ(opt.program, (std::vector<std::string>{"prog", "--not-ours"}));
}

TEST(CLIENTSIM_OPTIONS_TEST, RefusesBadValues) {
  struct {
    std::vector<std::string> args;
    const char* error;
  } rows[] = {
      {{"--second", "0", "p"}, "bad --second"},
      {{"--second", "x", "p"}, "bad --second"},
      {{"--timeout", "-1", "p"}, "bad --timeout"},
      {{"--shm-key", "9999999999", "p"}, "bad --shm-key"},
      {{"--upload-status", "1.5", "p"}, "bad --upload-status"},
      {{"--colour", "red", "p"}, "unknown option --colour"},
      {{"--slot"}, "--slot needs a value"},
      {{"--slot", "s"}, "no program given"},
      {{"--scenario", "1 dance", "p"},
       "scenario step 1: unknown action 'dance'"},
      {{"--scenario", "1 reread_app_info nope=1", "p"},
       "unknown init data element 'nope'"},
      {{"--scenario-file", "/nonexistent/s", "p"},
       "cannot read /nonexistent/s"},
  };
  // Most rows end with the program "p", so that the option is the only ground for refusal; the two
  // rows without it test a missing value and a missing program. The key 9999999999 does not fit in
  // 32 bits.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    CLIENTSIM_OPTIONS opt;
    std::string error;
    EXPECT_EQ(parse(row.args, &opt, &error), -22);
    EXPECT_EQ(error, row.error);
  }
}

TEST(CLIENTSIM_OPTIONS_TEST, HelpGivesTheUsage) {
  CLIENTSIM_OPTIONS opt;
  std::string error;
  EXPECT_EQ(parse({"--help"}, &opt, &error), 1);
  // The usage comes back through the error string, so the return value 1 is what tells help from a
  // mistake.
  EXPECT_EQ(error, usage_text());
}

}  // namespace
