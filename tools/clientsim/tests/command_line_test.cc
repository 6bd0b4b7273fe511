// The orvik-clientsim program itself: signals, output, exit statuses.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/clientsim/clock.h"
#include "tools/clientsim/tests/run_fixture.h"

namespace {

using CLIENTSIM_COMMAND_LINE_TEST = CLIENTSIM_RUN_TEST;

// Starts orvik-clientsim with `args` (then the stand-in and `script`),
// standard output into out.txt.
pid_t start_simulator(const std::vector<std::string>& args,
                      const std::vector<std::string>& script) {
  // The arguments after "--" belong to the stub, which gets the same second length as the
  // simulator so that both clocks run at one rate. Options in `args` come after the fixed ones.
  std::vector<std::string> all = {CLIENTSIM_BINARY,
                                  "--slot",
                                  "slot",
                                  "--second",
                                  std::to_string(TEST_SECOND),
                                  "--timeout",
                                  "60"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"--", CLIENTSIM_APP_STUB, "--second",
                         std::to_string(TEST_SECOND)});
  all.insert(all.end(), script.begin(), script.end());
  // Output still buffered at the fork would exist in both processes and could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves with _exit, so it does not run the test program's exit handlers. Status 99
    // means the output file failed, 98 that the exec failed.
    if (!freopen("out.txt", "w", stdout)) _exit(99);
    rlimit no_core{0, 0};  // the crash test needs no core file
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which must not change between here and execv.
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(98);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  // A signal that interrupts the wait is no result, so the call is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The stand-in's pid from its log, once it has started (0 if it never did).
int wait_for_stub(CLIENTSIM_COMMAND_LINE_TEST* test) {
  // Up to 500 rounds with a pause of 10 ms, so roughly five seconds before giving up.
  for (int i = 0; i < 500; ++i) {
    std::vector<APP_LOG_LINE> start = test->app_log("start");
    // The start line is logged before the stub attaches. A logged liveness message shows that it
    // has attached and reads its mailboxes.
    if (!start.empty() && test->app_log("liveness_in").size() > 0) {
      size_t pos = start[0].text.find("pid=");
      // The first "pid=" is the stub's own; "client_pid=" comes later in the line. The 4 skips
      // "pid=" itself.
      return atoi(start[0].text.c_str() + pos + 4);
    }
    sleep_real(0.01);
  }
  return 0;
}

// Starts the simulator with no options, sends it `sig` once its stand-in
// runs and returns its wait status; `stub` gets the stand-in's pid (0 when
// it never started).
int signal_simulator(CLIENTSIM_COMMAND_LINE_TEST* test, int sig, int* stub) {
  // A log left from the previous round would make wait_for_stub return an old pid.
  unlink("slot/app_log.txt");
  pid_t sim = start_simulator({}, {});
  *stub = wait_for_stub(test);
  kill(sim, sig);
  return wait_for(sim);
}

TEST_F(CLIENTSIM_COMMAND_LINE_TEST, StopSignalEndsProgramAndRemovesSegment) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    int stub = 0;
    int status = signal_simulator(this, sig, &stub);
    ASSERT_GT(stub, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    // ESRCH is stricter than "has ended": a zombie can still be signalled, so the stub must have
    // been reaped as well.
    EXPECT_TRUE(kill(stub, 0) != 0 && errno == ESRCH);
    std::string out = read_file("out.txt");
    EXPECT_NE(out.find("(stopped by signal " + std::to_string(sig) + ")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" removed\n"), std::string::npos);
    EXPECT_FALSE(remove_leftover_segment(shm_key_in_slot()));
  }
}

// Gone, or a zombie nobody reaps (the simulator's orphan after its crash).
bool process_gone(int pid) {
  for (int i = 0; i < 200; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold a ")", so the last one is searched for. The state
    // letter follows it, and Z marks a zombie.
    size_t paren = stat.rfind(')');
    if (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0)
      return true;
    sleep_real(0.01);
  }
  return false;
}

TEST_F(CLIENTSIM_COMMAND_LINE_TEST,
       CrashingSimulatorStillRemovesSegmentAndProgram) {
  for (int sig : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(sig);
    int stub = 0;
    int status = signal_simulator(this, sig, &stub);
    ASSERT_GT(stub, 0);
    // Unlike a stop signal, which gives a normal exit with 128 + signal, a crash must still show
    // as death by that signal.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    // The stub's parent is dead by now and its end may come a little later, so this polls for up
    // to about two seconds.
    EXPECT_TRUE(process_gone(stub));
    EXPECT_FALSE(remove_leftover_segment(shm_key_in_slot()));
  }
}

TEST_F(CLIENTSIM_COMMAND_LINE_TEST, PlainProgressLinesWhenNotATerminal) {
  // The status at second 1 makes the progress line change from "-" to 3.0% and 3.0 s; the stub
  // exits at second 3.
  int status = wait_for(start_simulator({}, {"1:status:3:0.03", "3:exit:0"}));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = read_file("out.txt");
  // Standard output is a file here, so lines must not be rewritten in place with carriage returns.
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("] running  fraction -  cpu -\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("] running  fraction 3.0%  cpu 3.0 s\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nprogram: exit status 0\n"), std::string::npos);
}

TEST_F(CLIENTSIM_COMMAND_LINE_TEST, ScenarioFileStepsShowInTheRecordFile) {
  // Both steps fall before second 4, when the stub exits, so each is sent while it is still
  // running.
  write_file("steps.txt", "# pause a moment\n1.5 suspend\n2.5 resume\n");
  int status = wait_for(start_simulator(
      {"--scenario-file", "steps.txt", "--record", "rec.txt", "--quiet"},
      {"1:status:1:0.5", "4:exit:0"}));
  ASSERT_TRUE(WIFEXITED(status));
  std::string rec = read_file("rec.txt");
  for (const char* line :
       {" liveness_in out <heartbeat/>\n", " control_in out <suspend/>\n",
        " control_in out <resume/>\n",
        " status_out in "
        "<current_cpu_time>1.000000e+00</current_cpu_time>\\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(rec.find(line), std::string::npos) << rec;
  }
  // Both texts were found above, so comparing the positions really compares their order in the
  // record.
  EXPECT_LT(rec.find("<suspend/>"), rec.find("<resume/>"));
  EXPECT_EQ(read_file("out.txt").find("] running"), std::string::npos);
}

TEST_F(CLIENTSIM_COMMAND_LINE_TEST, BadCommandLineExitsWithTwo) {
  int status = wait_for(start_simulator({"--scenario", "3 dance"}, {}));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // The bad scenario must be refused before the slot directory is made.
  EXPECT_NE(access("slot", F_OK), 0);
}

}  // namespace
