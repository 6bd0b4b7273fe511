// The pass step that watches the guest's heartbeat file.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "driver/pass.h"
#include "tests/driver/pass_fixture.h"
#include "util/files.h"

namespace {

// Drives single passes with a chosen elapsed job time and a real file in shared/, then compares
// the pass's outcome, the recorded driver state and the log. The first check falls at 600 s of job
// time and asks only that the file exists. Later ones fall a minimum interval after the last
// heartbeat seen and need a newer modification time. A failed check ends the task with status 194.
constexpr char kHeartbeat[] = "heartbeat";

// Sets the modification time of "shared/heartbeat".
void touch_heartbeat(time_t mtime) {
  const std::string path = std::string("shared/") + kHeartbeat;
  write_file(path, "");
  // utimes takes the access time first and the modification time second.
  struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class PASS_TRIGGERS_TEST : public PASS_TEST {};

TEST_F(PASS_TRIGGERS_TEST, FirstHeartbeatCheckAt600SecondsNeedsOnlyTheFile) {
  struct ROW {
    double elapsed;
    bool file;
    const char* next;
  } rows[] = {
      {599, false, "go_on 0 86400"},
      {600, false, "finish 194 86400"},
      {601, false, "finish 194 86400"},
      {600, true, "go_on 0 86400"},
  };
  vm.heartbeat_filename = kHeartbeat;
  for (const ROW& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.elapsed << " " << row.file);
    // A fresh state makes every row a first check; a heartbeat recorded by an earlier row would
    // otherwise count.
    driver.state = DRIVER_STATE();
    driver.state.elapsed_time = row.elapsed;
    remove("shared/heartbeat");
    if (row.file) touch_heartbeat(1433160000);
    EXPECT_EQ(describe(pass()), row.next);
    if (!row.file && row.elapsed >= 600) {
      EXPECT_EQ(vm.calls,
                "poll_vm(true) read_vm_cpu_time restore_vm_priority "
                "take_screenshot "
                "power_off_vm unregister_vm(true) "
                "dump_hypervisor_diagnostics(true)");
      EXPECT_TRUE(logged("VM Heartbeat file specified, but missing."));
      EXPECT_TRUE(
          logged("VM Heartbeat file specified, but missing file system status. "
                 "(errno = '2')"));
    }
  }
}

TEST_F(PASS_TRIGGERS_TEST, LaterHeartbeatChecksNeedAnAdvancingTime) {
  vm.heartbeat_filename = kHeartbeat;
  vm.minimum_heartbeat_interval = 60;
  // A time past 2038: the check must not wrap on 32-bit builds.
  const time_t start = static_cast<time_t>(4102444800LL);  // 2100-01-01
  touch_heartbeat(start);
  driver.state.elapsed_time = 600;
  ASSERT_EQ(describe(pass()), "go_on 0 86400");
  EXPECT_EQ(driver.state.heartbeat_mtime, 4102444800LL);
  EXPECT_EQ(driver.state.heartbeat_seen_at, 600);

  // The file's time has not moved since 600, so a check made now would end the task; going on
  // shows that none was made before 600 + 60 = 660.
  driver.state.elapsed_time = 659;  // not due yet
  EXPECT_EQ(describe(pass()), "go_on 0 86400");
  // Any advance counts: 30 s is enough, though the interval is 60.
  touch_heartbeat(start + 30);
  driver.state.elapsed_time = 660;
  EXPECT_EQ(describe(pass()), "go_on 0 86400");
  EXPECT_EQ(driver.state.heartbeat_seen_at, 660);

  // Due again at 660 + 60, with the file still at start + 30.
  driver.state.elapsed_time = 720;  // the same time again
  EXPECT_EQ(describe(pass()), "finish 194 86400");
  EXPECT_TRUE(logged("VM Heartbeat file specified, but missing heartbeat."));
}

TEST_F(PASS_TRIGGERS_TEST, HeartbeatLinkLeavingSharedIsNotFollowed) {
  vm.heartbeat_filename = kHeartbeat;
  write_file("outside", "");
  // The target is relative to shared/, so it names the existing file "outside"; following the link
  // would find it. Errno 40 is Linux's ELOOP.
  ASSERT_EQ(symlink("../outside", "shared/heartbeat"), 0);
  driver.state.elapsed_time = 600;
  EXPECT_EQ(describe(pass()), "finish 194 86400");
  EXPECT_TRUE(logged(
      "VM Heartbeat file specified, but missing file system status. (errno "
      "= '40')"));
  EXPECT_TRUE(
      logged("WARNING: Ignoring the shared file 'heartbeat': it is a symbolic "
             "link."));
}

}  // namespace
