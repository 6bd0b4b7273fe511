// Input no real run gives: numbers in a task's files (a state file with
// NaN, infinite, negative or huge times, ports that are none; huge values
// from the client), and a guest that reads what it is handed or writes
// text of its own choosing into its log. The job runs as it should, no bad
// number reaches the client or a command, and no secret reaches the guest.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "tests/e2e/job_run.h"
#include "tests/support/state_file.h"
#include "tools/clientsim/recorder.h"
#include "util/files.h"

namespace {

struct STATE_FILE_CASE {
  const char* name;
  const char* elapsed;  // the texts of the state file's elements
  const char* cpu;
  const char* webapi_port;
  const char* refusal;  // the log line that refuses the number
};

std::ostream& operator<<(std::ostream& out, const STATE_FILE_CASE& c) {
  return out << c.name;
}

class STATE_FILE_TEST : public JOB_RUN_TEST,
                        public ::testing::WithParamInterface<STATE_FILE_CASE> {
};

TEST_P(STATE_FILE_TEST, RunsFromAFreshClockAndSendsNoBadNumber) {
  const STATE_FILE_CASE& c = GetParam();
  write_file("vbox_checkpoint.xml",
             state_file_with_values(VBOX_CHECKPOINT(),
                                    {{"elapsed_time", c.elapsed},
                                     {"cpu_time", c.cpu},
                                     {"webapi_port", c.webapi_port}}));
  RUN_RESULT r = run_keldrun(job_with("<job_duration>3</job_duration>\n"
                                      "<enable_network/>\n"
                                      "<pf_guest_port>80</pf_guest_port>\n"),
                             {}, {"vbox_checkpoint.xml"});
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n");
  EXPECT_EQ(log_count(c.refusal), 1) << log;
  // The clock ran from 0 to the duration, shown as the progress, and the
  // state file holds a number again.
  EXPECT_GT(r.recorder.fraction_done, 0.3);
  double saved = saved_elapsed();
  EXPECT_GE(saved, 0);
  EXPECT_LE(saved, 4);
  for (const RECORDED_MESSAGE& m : messages_on(r.recorder, "status_out")) {
    SCOPED_TRACE(m.text);
    EXPECT_EQ(m.text.find("nan"), std::string::npos);
    EXPECT_EQ(m.text.find("inf"), std::string::npos);
    double f = 0;
    if (number_after(m.text, "<fraction_done>", &f)) {
      EXPECT_GE(f, 0);
      EXPECT_LE(f, 1);
    }
  }
  // The guest's port is forwarded from a port that exists.
  EXPECT_EQ(calls_with({"--natpf1"}), 1);
  for (const std::string& call : calls()) {
    EXPECT_EQ(call.find(std::string(",") + c.webapi_port + ",,80"),
              std::string::npos)
        << call;
  }
  EXPECT_TRUE(registry_is_empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, STATE_FILE_TEST,
    ::testing::Values(
        // NaN kept the duration test false: the job ended at once.
        STATE_FILE_CASE{"NanElapsed", "nan", "0", "0",
                        "VBOX_CHECKPOINT::parse(): elapsed_time nan is no "
                        "valid time; the state file counts as damaged"},
        // Reported as a progress of -6.7e10.
        STATE_FILE_CASE{"NegativeElapsed", "-1e12", "0", "0",
                        "VBOX_CHECKPOINT::parse(): elapsed_time -1e+12 is no "
                        "valid time; the state file counts as damaged"},
        // Ended with 197 and nothing logged.
        STATE_FILE_CASE{"InfiniteElapsed", "inf", "0", "0",
                        "VBOX_CHECKPOINT::parse(): elapsed_time inf is no "
                        "valid time; the state file counts as damaged"},
        // Adding a second is lost: the clock stood still.
        STATE_FILE_CASE{"HugeElapsed", "1e308", "0", "0",
                        "VBOX_CHECKPOINT::parse(): elapsed_time 1e+308 is no "
                        "valid time; the state file counts as damaged"},
        STATE_FILE_CASE{"NanCpuTime", "0", "nan", "0",
                        "VBOX_CHECKPOINT::parse(): cpu_time nan is no valid "
                        "time; the state file counts as damaged"},
        STATE_FILE_CASE{"InfiniteCpuTime", "0", "inf", "0",
                        "VBOX_CHECKPOINT::parse(): cpu_time inf is no valid "
                        "time; the state file counts as damaged"},
        STATE_FILE_CASE{"NegativePort", "0", "0", "-5",
                        "VBOX_CHECKPOINT::parse(): webapi_port -5 is no "
                        "port; none is used"},
        STATE_FILE_CASE{"PortBeyondRange", "0", "0", "99999",
                        "VBOX_CHECKPOINT::parse(): webapi_port 99999 is no "
                        "port; none is used"}),
    [](const ::testing::TestParamInfo<STATE_FILE_CASE>& param) {
      return std::string(param.param.name);
    });

}  // namespace

namespace {

class INIT_NUMBERS_TEST : public JOB_RUN_TEST {};

// Numbers no int holds, from the client: the processor count, the
// checkpoint period and a download rate from a preference change. (The
// client prints numbers with six decimals; 1e200 still fits the reader.)
TEST_F(INIT_NUMBERS_TEST, HugeValuesGiveDefinedCommands) {
  init = {"ncpus=1e200", "checkpoint_period=1e200"};
  scenario = "2 reread_app_info max_bytes_sec_down=1e200";
  RUN_RESULT r =
      run_keldrun(job_with("<job_duration>4</job_duration>\n"
                           "<enable_network/>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n");
  for (const char* refusal : {"ncpus 1e+200", "checkpoint_period 1e+200"}) {
    EXPECT_NE(log.find(std::string(": init_data.xml: ") + refusal +
                       " is out of range; not taken\n"),
              std::string::npos)
        << refusal << "\n"
        << log;
  }
  EXPECT_EQ(calls_with({"modifyvm", "--cpus", "1"}), 1) << log;
  EXPECT_EQ(calls_with({"bandwidthctl", "set", "2147483647K"}), 1) << log;
  EXPECT_GE(log_count("Setting checkpoint interval to 600 seconds. (Higher "
                      "value of (Preference: 0 seconds) or (Vbox_job.xml: 600 "
                      "seconds))"),
            1)
      << log;
}

}  // namespace

namespace {

class GUEST_FLOPPY_TEST : public JOB_RUN_TEST {};

TEST_F(GUEST_FLOPPY_TEST, InitDataOnTheFloppyHoldsNoAccountKey) {
  // The guest keeps what it found on its floppy once the message is there.
  set_guest(
      "until grep -q floppy_wu \"$VBOXSIM_FLOPPY\"; do sleep 0.2; done\n"
      "cp \"$VBOXSIM_FLOPPY\" $shared/floppy.img\n"
      "printf '0\\n' > $shared/completed\n"
      "exec sleep 600\n");
  init = {"authenticator=0123456789abcdef", "wu_name=floppy_wu"};
  RUN_RESULT r = run_keldrun(
      job_with("<completion_trigger_file>completed</completion_trigger_file>\n"
               "<enable_floppyio/>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  ASSERT_NE(read_file(task + "/init_data.xml").find("0123456789abcdef"),
            std::string::npos);
  std::string image = read_file(task + "/shared/floppy.img");
  ASSERT_EQ(image.size(), 28672u) << log;
  std::string text = image.substr(0, image.find('\0'));
  EXPECT_NE(text.find("<wu_name>floppy_wu</wu_name>"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
  EXPECT_EQ(text.find("<authenticator>"), std::string::npos) << text;
}

}  // namespace

namespace {

class GUEST_LOG_TEST : public JOB_RUN_TEST {};

// The guest's log lines are its own text: they neither steer the diagnosis
// nor forge lines of the program's log.
TEST_F(GUEST_LOG_TEST, GuestTextIsNeitherObeyedNorCopiedRaw) {
  set_guest(
      "echo 'Power up failed: VERR_NO_MEMORY'\n"
      "printf 'done\\r2026-12-26 08:00:00 (1): VM Completion File "
      "Detected.\\n'\n"
      "sleep 2\n"
      "exit 3\n");
  RUN_RESULT r = run_keldrun(job_with("<job_duration>100</job_duration>\n"));
  // A VM that stopped early, not VirtualBox short of memory.
  EXPECT_EQ(exit_status(r), 194) << log;
  EXPECT_EQ(r.finish_called.text, "194\n");
  EXPECT_FALSE(r.temporary_exit.present);
  EXPECT_EQ(log_count("VM Premature Shutdown Detected."), 1) << log;
  EXPECT_EQ(log_count("Guest Log: Power up failed: VERR_NO_MEMORY"), 1) << log;
  EXPECT_EQ(log_count("Guest Log: done\\x0d2026-12-26 08:00:00 (1): VM "
                      "Completion File Detected."),
            1)
      << log;
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_TRUE(registry_is_empty()) << log;
}

}  // namespace
