// A small PNG writer for screenshots: 8-bit RGB, compressed with fixed
// Huffman codes and run lengths, which suits flat screen images.
#ifndef KELDRUN_TOOLS_VBOXSIM_PNG_WRITER_H_
#define KELDRUN_TOOLS_VBOXSIM_PNG_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vboxsim {

// The PNG file for `rgb` (width * height * 3 bytes, rows top to bottom).
std::string encode_png(int width, int height, const std::vector<uint8_t>& rgb);
// zlib stream and checksums, exposed for tests.
std::string zlib_compress(const std::string& data);
uint32_t crc32_of(const std::string& data);
uint32_t adler32_of(const std::string& data);
// The simulated text-mode screen of a VM: 720 x 400, a dark background
// with a banner line whose pattern depends on `seed`.
std::vector<uint8_t> screen_image(int width, int height,
                                  const std::string& seed);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_PNG_WRITER_H_
