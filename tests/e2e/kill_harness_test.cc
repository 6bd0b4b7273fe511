// The harness's look at the state file: a file keldrun wrote is whole, one
// cut off at any byte is not.
#include "tests/e2e/kill_harness.h"

#include <gtest/gtest.h>

#include <string>

#include "job/vbox_checkpoint.h"
#include "tests/support/slot_dir.h"

namespace {

class KILL_HARNESS_TEST : public SLOT_DIR_TEST {};

TEST_F(KILL_HARNESS_TEST, StateFileIsWholeOnlyAsKeldrunWroteIt) {
  // Nothing has been saved yet, so the file is absent, which differs from the empty file of the
  // first cut below.
  EXPECT_FALSE(read_checkpoint("vbox_checkpoint.xml").present);
  for (int32_t restarts : {0, 2}) {
    SCOPED_TRACE(restarts);
    VBOX_CHECKPOINT record;
    record.webapi_port = 8080;
    record.remote_desktop_port = 5901;
    record.vm_crash_restarts = restarts;
    // Both times are exact in binary, so they can be compared with EXPECT_EQ after the trip
    // through text.
    ASSERT_EQ(record.save(125.5, 20.25), 0);
    const std::string text = read_file("vbox_checkpoint.xml");
    CHECKPOINT_TEXT c = read_checkpoint("vbox_checkpoint.xml");
    EXPECT_TRUE(c.present);
    EXPECT_TRUE(c.whole) << text;
    EXPECT_EQ(c.elapsed, 125.5);
    EXPECT_EQ(c.cpu, 20.25);
    // The cuts run from 0 bytes to one byte short of the full text, each taken from the copy read
    // before the loop.
    for (size_t size = 0; size < text.size(); size++) {
      SCOPED_TRACE(size);
      write_file("vbox_checkpoint.xml", text.substr(0, size));
      c = read_checkpoint("vbox_checkpoint.xml");
      EXPECT_TRUE(c.present);
      EXPECT_FALSE(c.whole) << text.substr(0, size);
    }
  }
}

}  // namespace
