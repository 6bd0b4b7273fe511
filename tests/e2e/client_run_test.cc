// keldrun as the client starts it: a slot prepared by the client simulator,
// init data naming a real shared-memory block, and the marker files and
// exit status that the client reads afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "tests/e2e/sim_client.h"
#include "tests/support/state_file.h"
#include "util/write_lock.h"

namespace {

class CLIENT_RUN_TEST : public SIM_CLIENT_TEST {};

// Ends right after the job is read: its duration is used up.
const char kUsedUpJob[] = "<vbox_job><job_duration>1</job_duration></vbox_job>";

}  // namespace

TEST_F(CLIENT_RUN_TEST, RuntimeFindsTheClientOverSharedMemory) {
  write_file("vbox_checkpoint.xml", state_file_with(2, 0));
  for (int32_t key : {0, -1}) {  // a System V key, then orvik_mmap_file
    SCOPED_TRACE(key);
    RUN_RESULT r = run_keldrun(kUsedUpJob, {}, {"vbox_checkpoint.xml"}, key);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(exit_status(r), 197);
    EXPECT_FALSE(r.finish_called.present);
    EXPECT_FALSE(r.temporary_exit.present);
    EXPECT_TRUE(r.segment_removed);
    // The runtime found the client's init data and its shared block.
    EXPECT_EQ(log.find("standalone"), std::string::npos) << log;
    EXPECT_NE(log.find("keldrun (7.7.26194): starting"), std::string::npos);
  }
}

TEST_F(CLIENT_RUN_TEST, MissingJobFileIsTheTasksStatus) {
  RUN_RESULT r = run_keldrun("");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(exit_status(r), 148);  // -108
  EXPECT_EQ(r.finish_called.text, "-108\n");
  EXPECT_NE(log.find("ERROR: Cannot parse job file: -108"), std::string::npos)
      << log;
}

// Another instance holds the slot: the runtime's own temporary exit logs
// the end line as the driver's ends do.
TEST_F(CLIENT_RUN_TEST, BusySlotLockEndsWithTheEndLine) {
  ASSERT_EQ(mkdir(slot_name.c_str(), 0755), 0);
  const std::string lock_file = slot_name + "/orvik_lockfile";
  WRITE_LOCK other_instance;
  ASSERT_EQ(other_instance.acquire(lock_file.c_str()), 0);
  RUN_RESULT r = run_keldrun(kUsedUpJob);
  other_instance.release(lock_file.c_str());
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.temporary_exit.text,
            "600\nWaiting to acquire slot directory lock.  Another instance "
            "may be running.\n");
  EXPECT_NE(log.find("): Job end: status 0 (temporary exit: the client starts "
                     "the task again in 600 s); elapsed time 0.0 s; CPU time "
                     "0.0 s\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Job end: "), log.rfind("Job end: ")) << log;
}
