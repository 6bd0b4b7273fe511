/*
 * Drives the message slots from both ends and then the shared memory under them. In the backend
 * tests `client` stands for the client's mapping and channel_block() gives the runtime's, so text
 * posted through one and taken through the other proves that the memory is shared. The segment
 * tests call the create, attach and remove functions directly, and after a failed attach or
 * mapping they expect channel_block() to stay null. System V segments outlive a process, so those
 * tests clear the test key before they use it.
 */
#include "runtime/channels.h"

#include <sys/shm.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/runtime/channel_fixture.h"
#include "util/error_numbers.h"

namespace {

using CHANNELS_TEST = BACKEND_TEST;

TEST_P(CHANNELS_TEST, RuntimeAndClientShareTheMailboxes) {
  ChannelBlock* app = channel_block();
  ASSERT_NE(app, nullptr);
  ASSERT_NE(app, client);  // two mappings of one block
  EXPECT_TRUE(post_message(app->status_out, "<a/>"));
  // The slot still holds "<a/>", so a second post is refused and the unread text stays as it was.
  EXPECT_FALSE(post_message(app->status_out, "<b/>"));
  EXPECT_EQ(client->status_out.full, 1);
  EXPECT_EQ(client_take(client->status_out), "<a/>");
  EXPECT_EQ(app->status_out.full, 0);
  EXPECT_EQ(client_take(client->status_out), "");

  // The replacing form overwrites an unread message, so only the second text is there to take.
  post_message_replacing(client->control_in, "<suspend/>");
  post_message_replacing(client->control_in, "<resume/>");
  EXPECT_EQ(client_take(app->control_in), "<resume/>");
  // Each mailbox sits at its own offset of the block.
  EXPECT_EQ(
      reinterpret_cast<char*>(&app->trickle_in) - reinterpret_cast<char*>(app),
      7168);
}

TEST_P(CHANNELS_TEST, LongTextIsCutTo1022Characters) {
  std::string longer(2000, 'x');
  ASSERT_TRUE(post_message(channel_block()->display_out, longer.c_str()));
  EXPECT_EQ(client_take(client->display_out), std::string(1022, 'x'));
}

TEST_P(CHANNELS_TEST, GarbageMailboxIsReadBounded) {
  srand(7);
  MessageSlot& box = client->liveness_in;
  // The values run from 1 to 255, never 0, so no terminator ends the text and the reader has to
  // stop by size.
  for (char& c : box.text) c = static_cast<char>(1 + rand() % 255);
  box.full = static_cast<char>(0xa7);
  // The neighbouring mailbox starts with non-zero bytes too, so a reader
  // that ran past the slot would take them.
  memset(&client->status_out, 'y', sizeof(MessageSlot));
  // The 16 zeroed bytes past the size passed in keep strlen inside the buffer and would show up a
  // copy that ran too far.
  char buffer[kMessageSize + 16];
  memset(buffer, 0, sizeof(buffer));
  ASSERT_TRUE(take_message(channel_block()->liveness_in, buffer, kMessageSize));
  EXPECT_EQ(strlen(buffer), 1022u);
  EXPECT_EQ(memcmp(buffer, box.text, 1022), 0);
  EXPECT_EQ(box.full, 0);

  box.full = 1;
  char small[10];
  ASSERT_TRUE(take_message(channel_block()->liveness_in, small, sizeof(small)));
  // A 10-byte buffer receives 9 characters and the terminator; the rest of the message is dropped,
  // not kept for a later take.
  EXPECT_EQ(std::string(small), std::string(box.text, 9));
  // A garbage message goes through the timer's handling without harm.
  runtime_state().options.watch_client = 1;
  box.full = 1;
  timer_tick();
  EXPECT_EQ(box.full, 0);
}

INSTANTIATE_BACKENDS(CHANNELS_TEST);

using SEGMENT_TEST = CHANNEL_TEST;

TEST_F(SEGMENT_TEST, AttachFailuresLeaveNoChannels) {
  remove_shmem_segment(test_key());
  STDERR_CAPTURE capture;
  EXPECT_EQ(attach_shmem(test_key()), ERR_SHMGET);
  EXPECT_NE(capture.stop().find("shmget in attach_shmem"), std::string::npos);
  EXPECT_EQ(channel_block(), nullptr);

  write_file("empty", "");
  write_file("short", std::string(100, 'z'));
  mkdir("directory", 0755);
  for (const char* path : {"missing", "empty", "short", "directory"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(map_shared_file(path), ERR_SHMGET);
    EXPECT_EQ(channel_block(), nullptr);
  }
}

TEST_F(SEGMENT_TEST, SegmentSmallerThanTheBlockIsRefused) {
  void* address = nullptr;
  remove_shmem_segment(test_key());
  ASSERT_EQ(make_shmem_segment(test_key(), 100, 0, &address), 0);
  STDERR_CAPTURE capture;
  int rc = attach_shmem(test_key());
  capture.stop();
  release_shmem_segment(address);
  EXPECT_EQ(remove_shmem_segment(test_key()), 0);
  EXPECT_EQ(rc, ERR_SHMGET);
  EXPECT_EQ(channel_block(), nullptr);
}

TEST_F(SEGMENT_TEST, ClientSegmentLifecycle) {
  int key = test_key();
  remove_shmem_segment(key);
  // Removing a segment that does not exist counts as success, while showing one is an error.
  EXPECT_EQ(remove_shmem_segment(key), 0);
  EXPECT_EQ(show_shmem_segment(key), ERR_SHMGET);
  void* address = nullptr;
  ASSERT_EQ(make_shmem_segment(key, kChannelBlockSize, 1234, &address), 0);
  // Size 0 and no flags look up an existing segment without creating one.
  int id = shmget(key, 0, 0);
  struct shmid_ds ds;
  // The result is only asserted after the removal below, since a fatal failure here would return
  // early and leave the segment in the system.
  bool stat_ok = id >= 0 && shmctl(id, IPC_STAT, &ds) == 0;
  EXPECT_EQ(show_shmem_segment(key), 0);
  release_shmem_segment(address);
  EXPECT_EQ(remove_shmem_segment(key), 0);
  EXPECT_LT(shmget(key, 0, 0), 0);
  ASSERT_TRUE(stat_ok);
  EXPECT_EQ(ds.shm_perm.gid, 1234u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u);
  EXPECT_EQ(ds.shm_segsz, static_cast<size_t>(kChannelBlockSize));
}

TEST_F(SEGMENT_TEST, SharedFileIsExtendedAndShared) {
  void* address = nullptr;
  EXPECT_EQ(make_shared_file("block", 0, &address), ERR_SHMGET);
  write_file("block", "abc");
  // The 3-byte file grows to 4096 bytes and keeps its old contents.
  ASSERT_EQ(make_shared_file("block", 4096, &address), 0);
  struct stat st;
  ASSERT_EQ(stat("block", &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  EXPECT_EQ(memcmp(address, "abc", 3), 0);
  void* second = nullptr;
  size_t size = 0;
  ASSERT_EQ(map_shared_file("block", &second, &size), 0);
  EXPECT_EQ(size, 4096u);
  // Offset 4000 lies in the part added by the extension, so this checks that the new bytes are
  // shared too.
  static_cast<char*>(address)[4000] = 'q';
  EXPECT_EQ(static_cast<char*>(second)[4000], 'q');
  unmap_shared_file(second, size);
  unmap_shared_file(address, 4096);
}

}  // namespace
