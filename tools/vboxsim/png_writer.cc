/*
 * Encodes RGB pixels as a PNG held in a string and draws the picture to be encoded. encode_png
 * puts a filter byte before each row, compresses the rows with zlib_compress and wraps the parts
 * in checksummed chunks. The compressor writes literals and repeats of the previous byte through
 * BIT_WRITER, which packs codes of varying length into bytes.
 */
#include "tools/vboxsim/png_writer.h"

namespace vboxsim {

namespace {

struct BIT_WRITER {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;

  // Fewer than 8 bits are pending between calls. `value` must have no bits above `count`, or they
  // would mix with the next code.
  void put(uint32_t value, int count) {  // least significant bit first
    acc |= value << bits;
    bits += count;
    while (bits >= 8) {
      out += static_cast<char>(acc & 0xff);
      acc >>= 8;
      bits -= 8;
    }
  }
  // Reverses the code because put sends the low bit first: 110 of length 3 is passed on as 011.
  void put_code(uint32_t code, int len) {  // Huffman codes go MSB first
    uint32_t rev = 0;
    for (int i = 0; i < len; ++i) rev |= ((code >> i) & 1) << (len - 1 - i);
    put(rev, len);
  }
  // Pads the last byte with zero bits; what follows must start on a byte boundary.
  void flush() {
    if (bits > 0) out += static_cast<char>(acc & 0xff);
    acc = 0;
    bits = 0;
  }
};

void put_literal(BIT_WRITER* w, int v) {
  if (v < 144)
    w->put_code(0x30 + v, 8);
  else if (v < 256)
    w->put_code(0x190 + v - 144, 9);
  else if (v < 280)
    w->put_code(v - 256, 7);
  else
    w->put_code(0xc0 + v - 280, 8);
}

// A match of `len` (3..258) bytes at distance 1.
void put_run(BIT_WRITER* w, int len) {
  static const int base[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                             67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  // Finds the largest base not above `len`; a length below 3 would run off the table. Length 20
  // stops at base 19, index 12: symbol 269, then 20 - 19 = 1 in two extra bits.
  int i = 28;
  while (base[i] > len) --i;
  put_literal(w, 257 + i);
  if (extra[i]) w->put(len - base[i], extra[i]);
  w->put_code(0, 5);  // distance code 0: distance 1
}

void chunk(std::string* png, const char* type, const std::string& data) {
  auto be32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
  };
  // The checksum covers type and data but not the length.
  std::string body = std::string(type, 4) + data;
  *png +=
      be32(static_cast<uint32_t>(data.size())) + body + be32(crc32_of(body));
}

}  // namespace

uint32_t crc32_of(const std::string& data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    // The negated low bit makes a mask of all ones or all zeros, so the polynomial is applied
    // without a branch.
    crc ^= c;
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return crc ^ 0xffffffffu;
}

uint32_t adler32_of(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    // Reducing at each byte keeps both sums below 65521, so each fits in 16 bits.
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::string zlib_compress(const std::string& data) {
  BIT_WRITER w;
  w.out = "\x78\x01";
  w.put(1, 1);  // final block
  w.put(1, 2);  // fixed Huffman codes
  size_t i = 0;
  while (i < data.size()) {
    // The literal comes first, as a run repeats the byte before it. Ten equal bytes become one
    // literal and a run of 9, and i moves on by 10.
    put_literal(&w, static_cast<unsigned char>(data[i]));
    size_t run = 0;
    while (i + 1 + run < data.size() && data[i + 1 + run] == data[i] &&
           run < 258) {
      ++run;
    }
    if (run >= 3) {
      put_run(&w, static_cast<int>(run));
      i += run + 1;
    } else {
      ++i;
    }
  }
  // Symbol 256 ends the block.
  put_literal(&w, 256);
  w.flush();
  uint32_t adler = adler32_of(data);
  for (int k = 3; k >= 0; --k) w.out += static_cast<char>(adler >> (8 * k));
  return w.out;
}

std::string encode_png(int width, int height, const std::vector<uint8_t>& rgb) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(
        reinterpret_cast<const char*>(&rgb[static_cast<size_t>(y) * width * 3]),
        static_cast<size_t>(width) * 3);
  }
  std::string ihdr;
  for (uint32_t v :
       {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) {
    for (int k = 3; k >= 0; --k) ihdr += static_cast<char>(v >> (8 * k));
  }
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(&png, "IHDR", ihdr);
  chunk(&png, "IDAT", zlib_compress(raw));
  chunk(&png, "IEND", "");
  return png;
}

std::vector<uint8_t> screen_image(int width, int height,
                                  const std::string& seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0);
  // Each 9-pixel cell takes one bit of the hash: 7 lit columns and a gap of 2, on rows 16 to 27.
  // The pattern repeats after 32 cells.
  uint32_t h = crc32_of(seed);
  for (int y = 16; y < 32 && y < height; ++y) {
    for (int x = 8; x < width - 8; ++x) {
      // Blocks of "characters" in light grey, like a console's first line.
      bool on = ((h >> ((x / 9) % 32)) & 1) && (x % 9) < 7 && (y % 16) < 12;
      size_t at = (static_cast<size_t>(y) * width + x) * 3;
      if (on) rgb[at] = rgb[at + 1] = rgb[at + 2] = 0xaa;
    }
  }
  return rgb;
}

}  // namespace vboxsim
