// The runtime's mailboxes read and written by the client simulator, whose
// block layout is written independently: a layout fault on either side
// shows up here as a lost or garbled message.
#include <gtest/gtest.h>

#include <string>

#include "runtime/channels.h"
#include "runtime/runtime_status.h"
#include "runtime/status_report.h"
#include "runtime/timer.h"
#include "tests/runtime/channel_fixture.h"
#include "tools/clientsim/mailbox.h"

namespace {

class CLIENTSIM_CHANNELS_TEST
    : public CHANNEL_TEST,
      public ::testing::WithParamInterface<CHANNEL_BACKEND> {
 protected:
  void SetUp() override {
    CHANNEL_TEST::SetUp();
    int32_t key = GetParam() == SHMEM_BACKEND ? 0 : -1;
    std::string error;
    ASSERT_EQ(create_segment(key, slot, &segment, &error), 0) << error;
    int r = GetParam() == SHMEM_BACKEND
                ? attach_shmem(segment.key)
                : map_shared_file(segment.mmap_path.c_str());
    ASSERT_EQ(r, 0);
  }
  void TearDown() override {
    drop_channels();
    remove_segment(&segment);
    CHANNEL_TEST::TearDown();
  }

  // One message posted by the client, then one tick of the timer thread.
  void client_posts(int mailbox, const std::string& text) {
    ASSERT_TRUE(mailbox_post(segment.block, mailbox, text));
    timer_tick();
  }

  CLIENT_SEGMENT segment;
};

}  // namespace

TEST_P(CLIENTSIM_CHANNELS_TEST, StatusReportsArriveWhole) {
  ASSERT_EQ(send_status_report(12.5, 10, 0.25, 4242, 1000, 2000.5), 0);
  std::string text;
  ASSERT_TRUE(mailbox_take(segment.block, STATUS_OUT, &text));
  EXPECT_EQ(text,
            "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
            "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
            "<fraction_done>2.500000e-01</fraction_done>\n"
            "<other_pid>4242</other_pid>\n"
            "<bytes_sent>1000.000000</bytes_sent>\n"
            "<bytes_received>2000.500000</bytes_received>\n");
  // Taken by the client, so the next report goes through.
  EXPECT_EQ(send_status_report(13, 10, 0.5), 0);
  EXPECT_TRUE(mailbox_full(segment.block, STATUS_OUT));
}

TEST_P(CLIENTSIM_CHANNELS_TEST, ControlAndLivenessMessagesSetTheStatus) {
  runtime_state().options.obey_control_messages = 1;
  runtime_state().options.watch_client = 1;
  client_posts(CONTROL_IN, "<suspend/><resume/>");
  EXPECT_EQ(runtime_status.suspended.load(), 0);
  client_posts(CONTROL_IN, "<suspend/>");
  EXPECT_EQ(runtime_status.suspended.load(), 1);
  client_posts(CONTROL_IN, "<quit/>");
  client_posts(CONTROL_IN, "<resume/>");
  EXPECT_EQ(runtime_status.suspended.load(), 0);
  EXPECT_EQ(runtime_status.quit_request.load(), 1);  // stays set
  client_posts(LIVENESS_IN,
               "<heartbeat/><wss>1048576</wss><max_wss>2e9</max_wss>"
               "<suspend_network/>");
  EXPECT_EQ(runtime_status.wss.load(), 1048576);
  EXPECT_EQ(runtime_status.max_wss.load(), 2e9);
  EXPECT_EQ(runtime_status.network_suspended.load(), 1);
  client_posts(LIVENESS_IN, "<heartbeat/>");
  EXPECT_EQ(runtime_status.network_suspended.load(), 0);
  // Every message was taken out of the client's mailboxes.
  EXPECT_FALSE(mailbox_full(segment.block, CONTROL_IN));
  EXPECT_FALSE(mailbox_full(segment.block, LIVENESS_IN));
}

INSTANTIATE_BACKENDS(CLIENTSIM_CHANNELS_TEST);
