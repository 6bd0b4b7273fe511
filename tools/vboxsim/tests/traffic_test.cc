// The guest's traffic reports as the VM process reads them: a real guest
// writes them, so any line may come.
#include "tools/vboxsim/traffic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {
namespace {

using GUEST_CHANNEL_TEST = SLOT_DIR_TEST;

// Each row gets a new channel, and open empties the traffic file, so nothing carries over between
// rows. Draining after every write splits a line over two reads: "rx 4" then "2" must count once,
// as 42.
TEST_F(GUEST_CHANNEL_TEST, CountsOnlyWholeNonNegativeNumbersAndSaturates) {
  struct ROW {
    const char* what;
    std::vector<std::string> writes;  // appended one by one, each drained
    int64_t rx, tx;
  };
  // 100 characters exceed the 64 that drain keeps of an unfinished line, so this text is dropped
  // and the next report is read on its own.
  const std::string endless(100, 'x');
  const ROW rows[] = {
      {"plain", {"rx 100\ntx 20\nrx 5\n"}, 105, 20},
      {"spaces and a carriage return", {"  rx  7 \r\n"}, 7, 0},
      {"negative", {"rx -5\ntx -1\n"}, 0, 0},
      {"not a number", {"rx 12abc\ntx 0x10\nrx\n"}, 0, 0},
      {"past int64", {"rx 99999999999999999999\n"}, 0, 0},
      {"sums past int64",
       {"tx 9223372036854775807\ntx 9223372036854775807\ntx 1\n"},
       0,
       INT64_MAX},
      {"a line in two writes", {"rx 4", "2\n"}, 42, 0},
      {"a line that never ends, then a report", {endless, "rx 5\n"}, 5, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    VM_RECORD vm;
    vm.settings_file = slot + "/job/job.vbox";
    ASSERT_EQ(0, make_dirs(vm_logs_dir(vm)));
    GUEST_CHANNEL channel;
    channel.open(vm);
    for (const auto& text : row.writes) {
      // The temporary stream closes at the end of this statement, so the text is in the file
      // before drain reads it.
      std::ofstream(guest_net_path(vm), std::ios::app) << text;
      channel.drain(vm);
    }
    EXPECT_EQ(channel.pending.rx, row.rx);
    EXPECT_EQ(channel.pending.tx, row.tx);
  }
}

// One second passes with no background rate and no bandwidth group, so one call moves all pending
// bytes. Both sums would overflow: INT64_MAX - 10 + 1000 and 5 + INT64_MAX.
TEST(TRAFFIC_SHAPER_TEST, CountersStopAtTheLargestNumber) {
  VM_RECORD vm;
  vm.state = "running";
  vm.rx_bytes = INT64_MAX - 10;
  vm.tx_bytes = 5;
  TRAFFIC_SHAPER shaper;
  shaper.start(100);
  GUEST_TRAFFIC pending;
  pending.rx = 1000;
  pending.tx = INT64_MAX;
  EXPECT_TRUE(shaper.account(&vm, 101, 0, &pending));
  EXPECT_EQ(vm.rx_bytes, INT64_MAX);
  EXPECT_EQ(vm.tx_bytes, INT64_MAX);
}

}  // namespace
}  // namespace vboxsim
