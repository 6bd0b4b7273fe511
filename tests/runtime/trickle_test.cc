/*
 * Checks trickle messages in both directions, on each channel backend. Going up, a send writes
 * trickle_up.xml and marks a notice that a later tick posts through trickle_out; while the file is
 * there, the client has not taken it and the next send is refused. Coming down, a notice in
 * trickle_in lets take_trickle_down look for message files in the directory. The tests play the
 * client by taking messages and removing files.
 */
#include "runtime/trickle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/runtime/channel_fixture.h"
#include "tests/support/manual_clock.h"
#include "util/error_numbers.h"
#include "util/files.h"

namespace {

using TRICKLE_TEST = BACKEND_TEST;

TEST_P(TRICKLE_TEST, NextTrickleWaitsUntilTheClientTookTheLast) {
  EXPECT_EQ(orvik_send_trickle_up("first", "<a>1</a>"), 0);
  EXPECT_TRUE(trickle_up_waiting());
  EXPECT_EQ(orvik_send_trickle_up("second", "<b>2</b>"), ERR_RETRY);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>first</variety>\n<a>1</a>");
  run_ticks(10);
  EXPECT_EQ(client_take(client->trickle_out), "<have_new_trickle_up/>\n");
  // Read but not yet taken away: still waiting, and no second notice.
  EXPECT_EQ(orvik_send_trickle_up("second", "<b>2</b>"), ERR_RETRY);
  run_ticks(10);
  EXPECT_EQ(client->trickle_out.full, 0);

  ASSERT_EQ(unlink("trickle_up.xml"), 0);  // the client takes it
  EXPECT_FALSE(trickle_up_waiting());
  EXPECT_EQ(orvik_send_trickle_up("second", "<b>2</b>"), 0);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>second</variety>\n<b>2</b>");
  run_ticks(10);
  EXPECT_EQ(client_take(client->trickle_out), "<have_new_trickle_up/>\n");
}

// A file from an earlier run is not noticed by ticks alone. The first refused send finds it and
// queues the notice; the second queues none, and neither changes the file.
TEST_P(TRICKLE_TEST, TrickleLeftByAnEarlierRunIsAnnouncedOnce) {
  write_file("trickle_up.xml", "<variety>old</variety>\n");
  run_ticks(10);
  EXPECT_EQ(client->trickle_out.full, 0);  // nobody looked yet
  EXPECT_EQ(orvik_send_trickle_up("new", "n"), ERR_RETRY);
  run_ticks(10);
  EXPECT_EQ(client_take(client->trickle_out), "<have_new_trickle_up/>\n");
  EXPECT_EQ(orvik_send_trickle_up("new", "n"), ERR_RETRY);
  run_ticks(10);
  EXPECT_EQ(client->trickle_out.full, 0);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>old</variety>\n");
}

// The upload is asked for first, yet the trickle line leads: both wait until one tick posts them
// together.
TEST_P(TRICKLE_TEST, TrickleAndUploadShareOneNoticeTrickleFirst) {
  EXPECT_EQ(orvik_upload_file("result.zip"), 0);
  EXPECT_EQ(orvik_send_trickle_up("v", ""), 0);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>v</variety>\n");
  run_ticks(10);
  EXPECT_EQ(client_take(client->trickle_out),
            "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
}

TEST_P(TRICKLE_TEST, FullSlotKeepsTheNoticePending) {
  ASSERT_TRUE(post_message(channel_block()->trickle_out, "unread"));
  EXPECT_EQ(orvik_upload_file("a"), 0);
  // The unread message occupies the slot, so the notice cannot go out in these 30 ticks and has to
  // stay pending until the slot is free.
  run_ticks(30);
  EXPECT_EQ(client_take(client->trickle_out), "unread");
  run_ticks(10);
  EXPECT_EQ(client_take(client->trickle_out), "<have_new_upload_file/>\n");
}

TEST_P(TRICKLE_TEST, StandaloneWritesFilesButPostsNothing) {
  runtime_state().standalone = true;
  EXPECT_EQ(orvik_send_trickle_up("v", "m"), 0);
  // No client takes the file: each trickle replaces the last.
  EXPECT_FALSE(trickle_up_waiting());
  EXPECT_EQ(orvik_send_trickle_up("w", "n"), 0);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>w</variety>\nn");
  EXPECT_EQ(orvik_upload_file("out.dat"), 0);
  EXPECT_TRUE(access("orvik_ufr_out.dat", F_OK) == 0);
  run_ticks(50);
  EXPECT_EQ(client->trickle_out.full, 0);
}

TEST_P(TRICKLE_TEST, TrickleFileFailures) {
  MANUAL_CLOCK clock;  // the failed open pauses before it gives up
  ASSERT_EQ(mkdir("trickle_up.xml", 0755), 0);
  EXPECT_EQ(orvik_send_trickle_up("v", "m"), ERR_FOPEN);
  rmdir("trickle_up.xml");
  // /dev/full opens normally but fails writes with ENOSPC, which reaches the write error; the
  // directory above already fails the open.
  ASSERT_EQ(symlink("/dev/full", "trickle_up.xml"), 0);
  EXPECT_EQ(orvik_send_trickle_up("v", "message"), ERR_WRITE);
  run_ticks(10);
  EXPECT_EQ(client->trickle_out.full, 0);
  // The cut trickle is gone, so it holds back no later one.
  EXPECT_FALSE(is_link("trickle_up.xml"));
  EXPECT_EQ(orvik_send_trickle_up("v", "message"), 0);
}

TEST_P(TRICKLE_TEST, TrickleDownFilesAreFoundWhileAnnounced) {
  char name[256];
  // Not watched yet: the client's notice waits in its slot.
  ASSERT_TRUE(post_message(client->trickle_in, "<have_trickle_down/>"));
  run_ticks(5);
  EXPECT_EQ(client->trickle_in.full, 1);

  EXPECT_FALSE(take_trickle_down(name, sizeof(name)));  // starts the watch
  write_file("msg_trickle_down_1", "x");
  EXPECT_FALSE(take_trickle_down(name, sizeof(name)));  // not announced
  run_ticks(1);
  EXPECT_EQ(client->trickle_in.full, 0);
  // Taking a name does not use it up: the same file is found again until the caller removes it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(take_trickle_down(name, sizeof(name)));
    EXPECT_STREQ(name, "msg_trickle_down_1");
  }
  // Eight bytes hold seven characters and the terminating zero, so the name is cut.
  char small[8];
  ASSERT_TRUE(take_trickle_down(small, sizeof(small)));
  EXPECT_STREQ(small, "msg_tri");
  unlink("msg_trickle_down_1");
  // This search finds nothing and so ends the announcement; the file written next stays unseen
  // without a new notice.
  EXPECT_FALSE(take_trickle_down(name, sizeof(name)));
  write_file("msg_trickle_down_2", "x");
  EXPECT_FALSE(take_trickle_down(name, sizeof(name)));
}

INSTANTIATE_BACKENDS(TRICKLE_TEST);

}  // namespace
