// keldrun as the client starts it: a slot prepared by the client simulator,
// init data naming a real shared-memory block, and the marker files and
// exit status that the client reads afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/slot_dir.h"
#include "tools/clientsim/client_run.h"

namespace {

class ClientRunTest : public SLOT_DIR_TEST {
 protected:
  // Runs keldrun under the simulator with `job` as vbox_job.xml ("" for
  // none) and returns the run's result.
  RUN_RESULT run_keldrun(const std::string& job, int32_t shm_key = 0) {
    CLIENTSIM_OPTIONS opt;
    opt.slot = slot + "/slot";
    opt.shm_key = shm_key;
    opt.out = nullptr;
    opt.timeout = 60;
    opt.program = {KELDRUN_BINARY};
    if (!job.empty()) {
      write_file("vbox_job.xml", job);
      JOB_FILE file;
      file.source = slot + "/vbox_job.xml";
      opt.files.push_back(file);
    }
    RUN_RESULT result;
    std::string error;
    EXPECT_EQ(run_client(opt, &result, &error), 0) << error;
    log = read_file("slot/stderr.txt");
    return result;
  }

  std::string log;  // the slot's stderr.txt after the run
};

int exit_status(const RUN_RESULT& r) {
  return WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
}

}  // namespace

TEST_F(ClientRunTest, ReadableJobFinishesWithZeroOverSharedMemory) {
  for (int32_t key : {0, -1}) {  // a System V key, then orvik_mmap_file
    SCOPED_TRACE(key);
    RUN_RESULT r = run_keldrun("<vbox_job></vbox_job>", key);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_EQ(r.finish_called.text, "0\n");
    EXPECT_FALSE(r.temporary_exit.present);
    EXPECT_TRUE(r.segment_removed);
    // The runtime found the client's init data and its shared block.
    EXPECT_EQ(log.find("standalone"), std::string::npos) << log;
    EXPECT_NE(log.find("keldrun (7.7.26194): starting"), std::string::npos);
    EXPECT_NE(log.find("called orvik_finish(0)"), std::string::npos);
  }
}

TEST_F(ClientRunTest, MissingJobFileIsTheTasksStatus) {
  RUN_RESULT r = run_keldrun("");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(exit_status(r), 148);  // -108
  EXPECT_EQ(r.finish_called.text, "-108\n");
  EXPECT_NE(log.find("ERROR: Cannot parse job file: -108"), std::string::npos)
      << log;
}
