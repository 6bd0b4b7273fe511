#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TO_BASE64, PublishedVectors) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"Man", "TWFu"},
      {"Ma", "TWE="},
      {"M", "TQ=="},
  };
  for (const auto& row : rows) {
    std::string in = row.in;
    EXPECT_EQ(to_base64(in.data(), in.size()), row.out) << '"' << in << '"';
  }
}

// Every byte value once: the high bytes and NUL must not be taken as signed
// or as an end, every letter of the alphabet appears, and 344 characters
// come out with no line break.
TEST(TO_BASE64, AllByteValuesWithoutLineBreaks) {
  unsigned char bytes[256];
  for (int i = 0; i < 256; i++) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(to_base64(bytes, sizeof(bytes)),
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"
            "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f"
            "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P"
            "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
            "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v"
            "8PHy8/T19vf4+fr7/P3+/w==");
}

}  // namespace
