// Screenshots are valid PNG files.
#include <gtest/gtest.h>

#include <cstdio>

#include "tools/vboxsim/png_writer.h"
#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

// Checks the PNG writer at two levels: checksums and compression on fixed strings, then a whole
// screenshot taken by a VBoxManage command. The compressed stream is rewrapped as gzip so that an
// independent decoder judges it. The screenshot is walked chunk by chunk with be32, which reads
// PNG's big-endian fields and needs four bytes from its offset on.
uint32_t be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Inflates a zlib stream with gzip(1): the deflate data wrapped in a gzip
// member whose trailer gzip checks.
std::string inflate_with_gzip(const std::string& zlib, const std::string& raw) {
  std::string member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  // A zlib stream is a 2-byte header, the deflate data and a 4-byte Adler-32, so size - 6 bytes
  // from offset 2 are the bare deflate data.
  member += zlib.substr(2, zlib.size() - 6);
  uint32_t crc = crc32_of(raw), size = static_cast<uint32_t>(raw.size());
  // The gzip trailer is the CRC and then the length, each with its low byte first, unlike PNG's
  // fields.
  for (uint32_t v : {crc, size}) {
    for (int k = 0; k < 4; ++k) member += static_cast<char>(v >> (8 * k));
  }
  write_file("stream.gz", member);
  FILE* pipe = popen("gzip -dc stream.gz 2>/dev/null", "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  if (pipe) pclose(pipe);
  return out;
}

TEST(PNG_WRITER, ChecksumsMatchKnownValues) {
  EXPECT_EQ(crc32_of("123456789"), 0xcbf43926u);
  EXPECT_EQ(adler32_of("keldrun simulator"), 0x3de006f6u);
}

class PNG_TEST : public SIM_TEST {};

TEST_F(PNG_TEST, CompressedDataInflatesBack) {
  for (const std::string& raw :
       {std::string(100000, '\0'), std::string("abcabcabc xyz"),
        std::string(300, 'q') + "r" + std::string(2, 'q')}) {
    SCOPED_TRACE(raw.size());
    EXPECT_EQ(inflate_with_gzip(zlib_compress(raw), raw), raw);
  }
}

TEST_F(PNG_TEST, ScreenshotIsAValidPng) {
  make_vm("screen");
  ASSERT_EQ(vbm("startvm \"screen\" --type headless").status, 0);
  RUN_RESULT r = vbm("controlvm \"screen\" screenshotpng " +
                     dq(slot + "/vbox_screenshot.png"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  std::string png = read_file("vbox_screenshot.png");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // After the 8-byte signature come IHDR's length and type, so width is at 16 and height at 20.
  EXPECT_EQ(be32(png, 16), 720u);
  EXPECT_EQ(be32(png, 20), 400u);
  EXPECT_LT(png.size(), 20000u);
  // Every chunk's CRC covers its type and data.
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t len = be32(png, at);
    ASSERT_LE(at + 12 + len, png.size());
    EXPECT_EQ(crc32_of(png.substr(at + 4, 4 + len)), be32(png, at + 8 + len));
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  // IEND carries no data: its last 8 bytes are the type and the CRC.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace

}  // namespace vboxsim
