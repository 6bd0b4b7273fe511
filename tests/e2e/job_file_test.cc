// Job files with values keldrun must not use as written: the real keldrun
// under the client simulator, the VirtualBox simulator on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/job_run.h"

namespace {

// The guest reports 7 after a few passes: a job end that comes from the
// guest, not from the duration.
constexpr char kLateCompletion[] =
    "sleep 4\n"
    "printf '7\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
    "exec sleep 600\n";

constexpr char kCompletion[] =
    "<completion_trigger_file>completed</completion_trigger_file>\n";

struct DURATION_ROW {
  const char* name;
  const char* value;
  const char* line;  // logged when the job is read
};

void PrintTo(const DURATION_ROW& row, std::ostream* os) { *os << row.name; }

class BAD_DURATION_TEST : public JOB_RUN_TEST,
                          public ::testing::WithParamInterface<DURATION_ROW> {};

class JOB_FILE_TEST : public JOB_RUN_TEST {};

}  // namespace

// NaN once made the first pass finish with 0, and -1 ended the task with
// 197 and nothing logged: both are refused, and the job runs without a
// duration until the guest ends it.
TEST_P(BAD_DURATION_TEST, IsRefusedAndTheGuestEndsTheJob) {
  const DURATION_ROW& row = GetParam();
  set_guest(kLateCompletion);
  RUN_RESULT r =
      run_keldrun(job_with(std::string("<job_duration>") + row.value +
                           "</job_duration>\n" + kCompletion));
  EXPECT_EQ(exit_status(r), 7) << log;
  EXPECT_EQ(r.finish_called.text, "7\n");
  EXPECT_EQ(log_count(row.line), 1) << log;
  EXPECT_EQ(log_count("VM Completion File Detected."), 1) << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BAD_DURATION_TEST,
    ::testing::Values(
        DURATION_ROW{"NaN", "nan",
                     "VBOX_JOB::parse(): <job_duration> nan refused (not a "
                     "finite number); left out"},
        DURATION_ROW{"Negative", "-1",
                     "VBOX_JOB::parse(): <job_duration> -1 refused "
                     "(negative); left out"}),
    [](const ::testing::TestParamInfo<DURATION_ROW>& param) {
      return std::string(param.param.name);
    });

// VirtualBox refuses a second rule on one host port, which stopped VM
// creation: the VM starts with one rule per host port.
TEST_F(JOB_FILE_TEST, OverlappingForwardsStartTheVmWithOneRulePerHostPort) {
  set_guest(kLateCompletion);
  RUN_RESULT r = run_keldrun(job_with(
      "<enable_network/>\n"
      "<port_forward><host_port>18080</host_port><guest_port>80</guest_port>"
      "<nports>3</nports></port_forward>\n"
      "<port_forward><host_port>18081</host_port><guest_port>22</guest_port>"
      "</port_forward>\n"
      "<port_forward><host_port>18082</host_port><guest_port>90</guest_port>"
      "<nports>2</nports></port_forward>\n" +
      std::string(kCompletion)));
  EXPECT_EQ(exit_status(r), 7) << log;
  EXPECT_GE(call_index("\"startvm\""), 0);
  const char* const rules[] = {
      ",tcp,127.0.0.1,18080,,80", ",tcp,127.0.0.1,18081,,81",
      ",tcp,127.0.0.1,18082,,82", ",tcp,127.0.0.1,18083,,91"};
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    EXPECT_EQ(calls_with({"--natpf1", rule}), 1);
  }
  EXPECT_EQ(calls_with({"--natpf1"}), 4);
  EXPECT_EQ(log_count("VBOX_JOB::parse(): forward of host port 18081 to "
                      "guest port 22 left out: the forward of host port "
                      "18081 to guest port 81 comes first"),
            1)
      << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

// A FIFO blocked the first read of the job file for good.
TEST_F(JOB_FILE_TEST, JobFileThatIsAFifoEndsTheTaskAtOnce) {
  ASSERT_EQ(mkfifo("vbox_job.xml", 0644), 0);
  linked.push_back("vbox_job.xml");
  RUN_RESULT r = run_keldrun("");
  EXPECT_EQ(exit_status(r), 148) << log;  // -108
  EXPECT_EQ(r.finish_called.text, "-108\n");
  EXPECT_EQ(log_count("Job file " + task +
                      "/vbox_job.xml can't be read: not a regular file"),
            1)
      << log;
  EXPECT_LT(call_index("\"createvm\""), 0);
}

// A job saved with a UTF-8 byte-order mark, as editors on some systems
// save it, ended every task unread; elements out of place went unnamed or
// misnamed. The task runs its job, and its log names each misplaced one.
TEST_F(JOB_FILE_TEST, ByteOrderMarkAndMisplacedElementsStillRunTheJob) {
  set_guest(kLateCompletion);
  RUN_RESULT r =
      run_keldrun("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                  job_with("<guest_port>80</guest_port>\n"
                           "<enable_network><is_remote/></enable_network>\n" +
                           std::string(kCompletion)) +
                  "<os_name>Other</os_name>\n");
  EXPECT_EQ(exit_status(r), 7) << log;
  EXPECT_EQ(r.finish_called.text, "7\n");
  const char* const lines[] = {
      "VBOX_JOB::parse(): <guest_port> belongs inside <port_forward>, not "
      "<vbox_job>; left out",
      "VBOX_JOB::parse(): <is_remote> stands inside <enable_network>, which "
      "holds 0 or 1, not elements; both left out",
      "VBOX_JOB::parse(): <os_name> after </vbox_job>; it and all that "
      "follows are left out"};
  for (const char* line : lines) EXPECT_EQ(log_count(line), 1) << log;
  EXPECT_EQ(calls_with({"--ostype", "Linux26"}), 1) << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

// A range of every port was set up one modifyvm call at a time, for about
// ten minutes of the bring-up: the job is refused when it is read.
TEST_F(JOB_FILE_TEST, ForwardOfEveryPortEndsTheTaskBeforeAnyVm) {
  RUN_RESULT r = run_keldrun(job_with(
      "<enable_network/>\n"
      "<port_forward><host_port>1</host_port><guest_port>1</guest_port>"
      "<nports>65535</nports></port_forward>\n"));
  EXPECT_EQ(exit_status(r), 144) << log;  // -112
  EXPECT_EQ(r.finish_called.text, "-112\n");
  EXPECT_EQ(log_count("Job file forwards 65535 host ports (every "
                      "<port_forward> range together); at most 256 are "
                      "allowed"),
            1)
      << log;
  EXPECT_LT(call_index("\"createvm\""), 0);
  EXPECT_EQ(calls_with({"--natpf1"}), 0);
  EXPECT_TRUE(registry_is_empty()) << log;
}
