/*
 * Checks the shared block at two levels. The first tests run the mailbox calls on a plain zeroed
 * buffer and look at the raw bytes, which fixes the layout a separate program has to rely on. The
 * segment tests then create the block as System V memory or as a mapped file in the slot, and
 * follow it through to its removal.
 */
#include "tools/clientsim/mailbox.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/support/slot_dir.h"

namespace {

TEST(CLIENTSIM_MAILBOX_TEST, MailboxesSitAtTheirOffsets) {
  struct {
    int mailbox;
    int offset;
    const char* name;
  } rows[] = {
      {CONTROL_IN, 0, "control_in"},      {DISPLAY_OUT, 3072, "display_out"},
      {LIVENESS_IN, 4096, "liveness_in"}, {STATUS_OUT, 5120, "status_out"},
      {TRICKLE_OUT, 6144, "trickle_out"}, {TRICKLE_IN, 7168, "trickle_in"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh zeroed block for each row, so that the count of used bytes below covers this one
    // post alone.
    std::vector<char> block(CHANNEL_BLOCK_SIZE, 0);
    ASSERT_TRUE(mailbox_post(block.data(), row.mailbox, "<x/>"));
    EXPECT_EQ(block[row.offset], 1);
    EXPECT_STREQ(&block[row.offset + 1], "<x/>");
    EXPECT_STREQ(mailbox_name(row.mailbox), row.name);
    int used = 0;
    for (char c : block) used += c != 0;
    EXPECT_EQ(used, 5);  // flag and four characters, nothing elsewhere
  }
}

TEST(CLIENTSIM_MAILBOX_TEST, PostWaitsForTheReaderReplaceDoesNot) {
  std::vector<char> block(CHANNEL_BLOCK_SIZE, 0);
  std::string text;
  EXPECT_FALSE(mailbox_take(block.data(), STATUS_OUT, &text));
  ASSERT_TRUE(mailbox_post(block.data(), STATUS_OUT, "first"));
  // The refused post must leave the unread text alone, which the next take confirms.
  EXPECT_FALSE(mailbox_post(block.data(), STATUS_OUT, "second"));
  ASSERT_TRUE(mailbox_take(block.data(), STATUS_OUT, &text));
  EXPECT_EQ(text, "first");
  EXPECT_FALSE(mailbox_full(block.data(), STATUS_OUT));
  mailbox_replace(block.data(), LIVENESS_IN, "a");
  // Replacing overwrites a message nobody has read, so only the newest one is there to take.
  mailbox_replace(block.data(), LIVENESS_IN, "b");
  ASSERT_TRUE(mailbox_take(block.data(), LIVENESS_IN, &text));
  EXPECT_EQ(text, "b");
}

TEST(CLIENTSIM_MAILBOX_TEST, LongTextIsCutTo1022Characters) {
  std::vector<char> block(CHANNEL_BLOCK_SIZE, 0);
  ASSERT_TRUE(mailbox_post(block.data(), CONTROL_IN, std::string(2000, 'x')));
  // The flag and 1022 characters fill bytes 0 to 1022, which leaves byte 1023 for the terminating
  // zero.
  EXPECT_EQ(block[1023], 0);
  EXPECT_EQ(block[1024], 0);  // the next mailbox is untouched
  std::string text;
  ASSERT_TRUE(mailbox_take(block.data(), CONTROL_IN, &text));
  EXPECT_EQ(text.size(), 1022u);
}

// Removes what a test created even when it stops half-way.
class CLIENTSIM_SEGMENT_TEST : public SLOT_DIR_TEST {
 protected:
  // Runs for both segments whether or not the test created them, so remove_segment has to accept
  // one that was never made or is already gone.
  void TearDown() override {
    remove_segment(&seg);
    remove_segment(&second);
    SLOT_DIR_TEST::TearDown();
  }
  CLIENT_SEGMENT seg;
  CLIENT_SEGMENT second;
};

TEST_F(CLIENTSIM_SEGMENT_TEST, SystemVSegmentIsCreatedZeroedAndRemoved) {
  std::string error;
  ASSERT_EQ(create_segment(0, slot, &seg, &error), 0) << error;
  ASSERT_TRUE(segment_exists(seg.key));
  shmid_ds ds{};
  ASSERT_EQ(shmctl(seg.shmid, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, size_t(CHANNEL_BLOCK_SIZE));
  // Searches for the byte 1, the value of a raised flag: a new segment must not seem to hold
  // messages.
  EXPECT_EQ(memchr(seg.block, 1, CHANNEL_BLOCK_SIZE), nullptr);
  // A key already in use must be refused, not joined.
  EXPECT_EQ(create_segment(seg.key, slot, &second, &error), -EEXIST);
  // Copied so that the check after the removal does not depend on what remove_segment leaves in
  // seg.
  int32_t key = seg.key;
  EXPECT_EQ(remove_segment(&seg), 0);
  EXPECT_FALSE(segment_exists(key));
  EXPECT_EQ(remove_segment(&seg), 0);
}

TEST_F(CLIENTSIM_SEGMENT_TEST, KeyMinusOneMapsTheSlotFile) {
  std::string error;
  ASSERT_EQ(create_segment(-1, slot, &seg, &error), 0) << error;
  EXPECT_EQ(seg.key, -1);
  EXPECT_EQ(seg.mmap_path, slot + "/orvik_mmap_file");
  mailbox_post(seg.block, TRICKLE_OUT, "<have_new_trickle_up/>\n");
  msync(seg.block, CHANNEL_BLOCK_SIZE, MS_SYNC);
  std::string file = read_file("orvik_mmap_file");
  ASSERT_EQ(file.size(), size_t(CHANNEL_BLOCK_SIZE));
  // The flag sits at 6144, the offset of trickle_out; the text starts one byte later and has 22
  // characters before its line break.
  EXPECT_EQ(file[6144], 1);
  EXPECT_EQ(file.substr(6145, 22), "<have_new_trickle_up/>");
  EXPECT_EQ(remove_segment(&seg), 0);
  EXPECT_NE(access("orvik_mmap_file", F_OK), 0);
}

}  // namespace
