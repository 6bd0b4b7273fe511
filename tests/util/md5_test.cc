#include "util/md5.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/slot_dir.h"
#include "util/error_numbers.h"

namespace {

// Bytes of every value, high ones included, so that a word built from
// signed chars or in the wrong byte order shows.
std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; i++) {
    bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
  }
  return bytes;
}

std::string md5_text(const std::string& bytes) {
  char out[33];
  EXPECT_EQ(md5_of_bytes(bytes.data(), bytes.size(), out), 0);
  return out;
}

TEST(MD5, Rfc1321TestSuite) {
  const struct {
    const char* in;
    const char* digest;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"123456789012345678901234567890123456789012345678901234567890123456"
       "78901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(md5_text(row.in), row.digest);
    EXPECT_EQ(md5_of_string(row.in), row.digest);
  }
}

// Around 56 bytes the length no longer fits the last block and padding takes
// a block of its own; 64 and 65 cross into a second data block.
TEST(MD5, DataAroundTheBlockBoundary) {
  const struct {
    size_t length;
    const char* digest;  // from md5sum over the same bytes
  } rows[] = {
      {55, "c9e512626618c9980ef21a96597af94c"},
      {56, "ecde7caa08e9f5657c863df107cac60a"},
      {63, "2f0301069e1c40af7f6c8f843b1b13f2"},
      {64, "b6bf87c24b1bc334e2541387a92b981b"},
      {65, "f168246f08b6134d66bd2a10343fa9f1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(md5_text(pattern(row.length)), row.digest);
  }
}

TEST(MD5, StringWithNulBytesIsHashedWhole) {
  std::string text("a\0b", 3);
  EXPECT_EQ(md5_of_string(text), md5_text(text));
  EXPECT_NE(md5_of_string(text), md5_of_string("a"));
}

class MD5_FILE_TEST : public SLOT_DIR_TEST {};

// 10000 bytes are two full 4096-byte reads and a short one.
TEST_F(MD5_FILE_TEST, DigestAndByteCountOfAFile) {
  std::string bytes = pattern(10000);
  write_file("data.bin", bytes);
  char out[33];
  double count = -1;
  ASSERT_EQ(md5_file("data.bin", out, count), 0);
  EXPECT_EQ(count, 10000.0);
  EXPECT_STREQ(out, md5_text(bytes).c_str());
  EXPECT_STREQ(out, "7aa168c7ccb71034c84662c1f56456e1");  // md5sum

  write_file("empty.bin", "");
  ASSERT_EQ(md5_file("empty.bin", out, count), 0);
  EXPECT_EQ(count, 0.0);
  EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(MD5_FILE_TEST, MissingFileFailsWithBothLines) {
  char out[33] = "untouched";
  double count = 5;
  STDERR_CAPTURE capture;
  int rc = md5_file("missing.bin", out, count);
  std::string err = capture.stop();
  EXPECT_EQ(rc, ERR_FOPEN);
  EXPECT_EQ(count, 0.0);
  EXPECT_EQ(err,
            "md5_file: can't open missing.bin\n"
            "md5_file: No such file or directory\n");
}

}  // namespace
