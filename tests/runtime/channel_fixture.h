// A slot directory with the runtime's state reset and, on request, a real
// channel block: the test plays the client through its own mapping of the
// same System V segment or mapped file that the runtime holds.
#ifndef KELDRUN_TESTS_RUNTIME_CHANNEL_FIXTURE_H_
#define KELDRUN_TESTS_RUNTIME_CHANNEL_FIXTURE_H_

#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/channels.h"
#include "runtime/graphics.h"
#include "runtime/runtime_state.h"
#include "runtime/runtime_status.h"
#include "runtime/timer.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "tests/support/slot_dir.h"

enum CHANNEL_BACKEND { SHMEM_BACKEND, FILE_BACKEND };

inline const char* backend_name(CHANNEL_BACKEND backend) {
  return backend == SHMEM_BACKEND ? "shmem" : "mmap_file";
}

// Back to the values start-up leaves, with no options set.
inline void reset_runtime_for_test() {
  RUNTIME_STATE& rs = runtime_state();
  rs.options = RuntimeOptions();
  rs.standalone = false;
  rs.client_pid = 0;
  rs.initial_cpu = 0;
  rs.last_reported_cpu = 0;
  rs.last_checkpoint_cpu = 0;
  rs.fraction_done = -1;
  rs.checkpoint_countdown = 300;
  rs.heartbeat_deadline = 300;
  rs.finish_requested = false;
  rs.timer_stopped = false;
  rs.init_data.checkpoint_period = 0;
  rs.init_data.fraction_done_start = 0;
  rs.init_data.fraction_done_end = 1;
  rs.fraction_done_start = 0;
  rs.fraction_done_end = 1;
  rs.init_data.wu_cpu_time = 0;
  rs.init_data.slot = 0;
  runtime_status = RuntimeStatus();
  reset_timer_state();
  reset_trickle_state();
  clear_upload_status_list();
  reset_display_addresses();
}

class CHANNEL_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    reset_runtime_for_test();
  }

  void TearDown() override {
    detach();
    reset_runtime_for_test();
    SLOT_DIR_TEST::TearDown();
  }

  // A key of this process's own, so parallel test processes never meet.
  static int test_key() { return 0x4b000000 | (getpid() & 0x3fffff); }

  // Creates the block as the client does and attaches the runtime to it.
  void attach(CHANNEL_BACKEND backend) {
    void* address = nullptr;
    if (backend == SHMEM_BACKEND) {
      remove_shmem_segment(test_key());
      ASSERT_EQ(make_shmem_segment(test_key(), kChannelBlockSize, 0, &address),
                0);
      client_shmem = address;
      int rc = attach_shmem(test_key());
      // Marked for removal at once: it goes when the last mapping does,
      // even if this process dies.
      remove_shmem_segment(test_key());
      ASSERT_EQ(rc, 0);
    } else {
      ASSERT_EQ(
          make_shared_file("orvik_mmap_file", kChannelBlockSize, &address), 0);
      client_file = address;
      ASSERT_EQ(map_shared_file("orvik_mmap_file"), 0);
    }
    client = static_cast<ChannelBlock*>(address);
    clear_all_channels(client);
  }

  void detach() {
    drop_channels();
    if (client_shmem) release_shmem_segment(client_shmem);
    if (client_file) unmap_shared_file(client_file, kChannelBlockSize);
    client_shmem = client_file = nullptr;
    client = nullptr;
  }

  // What the client finds in `slot` (emptying it), or "" when empty.
  static std::string client_take(MessageSlot& slot) {
    char text[kMessageSize];
    return take_message(slot, text, sizeof(text)) ? text : "";
  }

  static void run_ticks(int n) {
    for (int i = 0; i < n; ++i) timer_tick();
  }

  ChannelBlock* client = nullptr;  // the client's view of the block

 private:
  void* client_shmem = nullptr;
  void* client_file = nullptr;
};

// The same tests over the System V segment and over the mapped file.
class BACKEND_TEST : public CHANNEL_TEST,
                     public ::testing::WithParamInterface<CHANNEL_BACKEND> {
 protected:
  void SetUp() override {
    CHANNEL_TEST::SetUp();
    attach(GetParam());
  }
};

#define INSTANTIATE_BACKENDS(suite)                                    \
  INSTANTIATE_TEST_SUITE_P(                                            \
      Backends, suite, ::testing::Values(SHMEM_BACKEND, FILE_BACKEND), \
      [](const ::testing::TestParamInfo<CHANNEL_BACKEND>& row) {       \
        return std::string(backend_name(row.param));                   \
      })

#endif  // KELDRUN_TESTS_RUNTIME_CHANNEL_FIXTURE_H_
