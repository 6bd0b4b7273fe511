// keldrun as the client starts it: a slot prepared by the client simulator,
// init data naming a real shared-memory block, and the marker files and
// exit status that the client reads afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/e2e/sim_client.h"

namespace {

class CLIENT_RUN_TEST : public SIM_CLIENT_TEST {};

// Ends right after the job is read: its duration is used up.
const char kUsedUpJob[] = "<vbox_job><job_duration>1</job_duration></vbox_job>";

}  // namespace

TEST_F(CLIENT_RUN_TEST, RuntimeFindsTheClientOverSharedMemory) {
  write_file("vbox_checkpoint.xml",
             "<vbox_checkpoint><elapsed_time>2</elapsed_time>"
             "</vbox_checkpoint>");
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
