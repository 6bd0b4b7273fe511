/*
 * Checks byte by byte how a host and a guest exchange messages through one 28672-byte image file.
 * Host text lies at bytes 0 to 14334, guest text at 14335 to 28669, and the host and guest flags
 * at 28670 and 28671. Tests build a channel, which creates the zeroed image, then play the guest
 * by writing to the file directly and compare raw bytes after a put or get. The last two tests
 * cover images that cannot be created.
 */
#include "floppy/floppy_channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"

using floppy::FLOPPY_CHANNEL;

namespace {

const char* const IMAGE = "floppy_3.img";

// What the guest does: write its message at 14335 and raise byte 28671.
void guest_writes(const std::string& bytes) {
  // Mode r+b keeps the existing bytes and fails on an absent file, so a channel must have created
  // the image first.
  FILE* f = fopen(IMAGE, "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, 14335, SEEK_SET);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fseek(f, 28671, SEEK_SET);
  fputc(1, f);
  fclose(f);
}

std::string pattern(size_t size) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

using FLOPPY_CHANNEL_TEST = SLOT_DIR_TEST;

}  // namespace

TEST_F(FLOPPY_CHANNEL_TEST, NewChannelReplacesTheFileWithZeros) {
  write_file(IMAGE, std::string(40000, 'x'));
  FLOPPY_CHANNEL channel(IMAGE);
  EXPECT_TRUE(channel.is_usable());
  EXPECT_EQ(channel.error_code, 0);
  EXPECT_EQ(channel.error_text, "");
  EXPECT_EQ(read_file(IMAGE), std::string(28672, '\0'));
}

TEST_F(FLOPPY_CHANNEL_TEST, PutStoresTheCutTextAndRaisesTheHostFlag) {
  // The sizes straddle the limit: 14334 bytes are stored whole, while 14335 and 20000 are cut to
  // 14334, which leaves byte 14334 zero as the terminator.
  for (size_t size : {0, 1, 14333, 14334, 14335, 20000}) {
    SCOPED_TRACE(size);
    FLOPPY_CHANNEL channel(IMAGE);
    guest_writes("from the guest");
    // A longer message first: the next one must not leave its tail behind.
    channel.put_message(std::string(14334, 'z'));
    std::string text = pattern(size);
    size_t stored = size < 14334 ? size : 14334;
    EXPECT_EQ(channel.put_message(text), static_cast<int>(stored));
    std::string image = read_file(IMAGE);
    ASSERT_EQ(image.size(), 28672u);
    EXPECT_EQ(image.substr(0, 14335),
              text.substr(0, stored) + std::string(14335 - stored, '\0'));
    // The explicit length 15 takes in the zero after the 14 characters; the put must leave the
    // guest's half and its flag alone.
    EXPECT_EQ(image.compare(14335, 15, std::string("from the guest\0", 15)), 0);
    EXPECT_EQ(image[28670], 1);
    EXPECT_EQ(image[28671], 1);
  }
}

TEST_F(FLOPPY_CHANNEL_TEST, GetOnAFreshImageIsEmpty) {
  FLOPPY_CHANNEL channel(IMAGE);
  std::string out = "old";
  EXPECT_EQ(channel.get_message(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file(IMAGE), std::string(28672, '\0'));
}

TEST_F(FLOPPY_CHANNEL_TEST, GetReturnsTheGuestsTextAndClearsItsFlag) {
  for (size_t size : {1, 11, 14334, 14335}) {
    SCOPED_TRACE(size);
    FLOPPY_CHANNEL channel(IMAGE);
    channel.put_message("host text");
    std::string text = pattern(size);
    guest_writes(text);
    // The second read returns the same text although byte 28671 is already 0: a get clears the
    // flag but neither erases the text nor depends on the flag.
    for (int read = 1; read <= 2; ++read) {
      SCOPED_TRACE(read);
      std::string out;
      EXPECT_EQ(channel.get_message(out), static_cast<int>(size));
      EXPECT_EQ(out, text);
      std::string image = read_file(IMAGE);
      EXPECT_EQ(image[28671], 0);
      EXPECT_EQ(image[28670], 1);
      EXPECT_EQ(image.substr(0, 10), std::string("host text\0", 10));
    }
    EXPECT_TRUE(channel.is_usable());
  }
}

TEST_F(FLOPPY_CHANNEL_TEST, MissingDirectoryLeavesAChannelThatStaysUnusable) {
  MANUAL_CLOCK clock;  // a failed open pauses through the clock seam
  FLOPPY_CHANNEL channel("no/such/dir/floppy_3.img");
  EXPECT_FALSE(channel.is_usable());
  EXPECT_EQ(channel.error_code, floppy::FLOPPY_ERR_CREATE);
  EXPECT_EQ(channel.error_text, "Error while creating floppy I/O file!");
  // Each refused call wraps the previous error text once more, so the expected strings depend on
  // the put coming before the get.
  EXPECT_EQ(channel.put_message("hello"), floppy::FLOPPY_ERR_NOT_READY);
  EXPECT_EQ(channel.error_text,
            "Stream is not ready! (Error while creating floppy I/O file!)");
  std::string out = "kept";
  EXPECT_EQ(channel.get_message(out), floppy::FLOPPY_ERR_NOT_READY);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(channel.error_code, floppy::FLOPPY_ERR_NOT_READY);
  EXPECT_EQ(channel.error_text,
            "Stream is not ready! (Stream is not ready! (Error while creating "
            "floppy I/O file!))");
}

TEST_F(FLOPPY_CHANNEL_TEST, ReadOnlyImageCannotBeCreated) {
  ASSERT_EQ(chmod(".", 0755), 0);
  write_file(IMAGE, "guest data");
  ASSERT_EQ(chmod(IMAGE, 0444), 0);
  CHILD_RESULT child = run_in_child(
      [](void*) {
        // Root ignores the 0444 mode, so the child gives root up, group first because setgid would
        // be refused after setuid. If this fails, the message printed here breaks the comparison
        // of child.err below.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
          fprintf(stderr, "cannot drop privileges");
          return;
        }
        MANUAL_CLOCK clock;
        FLOPPY_CHANNEL channel(IMAGE);
        fprintf(stderr, "%d %d %s", channel.is_usable(), channel.error_code,
                channel.error_text.c_str());
      },
      nullptr);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "0 -3 Error while creating floppy I/O file!");
  EXPECT_EQ(read_file(IMAGE), "guest data");
}
