/*
 * Computes MD5 digests by passing bytes through an MD5_CONTEXT and writing the result as
 * hexadecimal text. The order is fixed: a fresh context, md5_update for each piece of data,
 * md5_final once, then format_digest. md5_of_bytes does this with a single piece and md5_file with
 * one piece per read, while md5_of_string goes through md5_of_bytes. The context lives on the
 * caller's stack, so separate calls share no changing state.
 */
#include "util/md5.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/error_numbers.h"

namespace {

struct MD5_CONTEXT {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // Also gives the fill of `block`, as length % 64, so no separate index has to be kept in step.
  uint64_t length = 0;            // bytes fed so far
  unsigned char block[64] = {0};  // the partial block not yet transformed
};

// Per-step shift amounts and sine-derived constants of RFC 1321, round by
// round.
const int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,
                        12, 17, 22, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,
                        14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16,
                        23, 4,  11, 16, 23, 4,  11, 16, 23, 6,  10, 15, 21,
                        6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// `n` must be 1 to 31, since a shift by 32 is undefined; the values in kShift run from 4 to 23.
uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void md5_transform(uint32_t state[4], const unsigned char block[64]) {
  // The words are little-endian whatever the host's byte order.
  uint32_t m[16];
  // Bytes 01 02 03 04 become 0x04030201. The casts come before the shifts because a byte of 0x80
  // or more, promoted to int, would not fit when shifted by 24.
  for (int i = 0; i < 16; i++) {
    m[i] = static_cast<uint32_t>(block[i * 4]) |
           static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    // Each round of 16 steps has its own mixing function and its own order of message words. Step
    // 17 takes word (5 * 17 + 1) % 16 = 6 and step 33 takes word (3 * 33 + 5) % 16 = 8; within a
    // round each word is used once.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The sums wrap modulo 2^32 as MD5 requires. The new value is computed before the four
    // variables move along, because it needs the old `a` and `b`.
    uint32_t next = b + rotate_left(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, instead of replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5_update(MD5_CONTEXT& ctx, const unsigned char* data, size_t length) {
  // Taken before `length` grows, as it must describe the bytes already waiting in the block.
  size_t used = static_cast<size_t>(ctx.length % 64);
  ctx.length += length;
  if (used > 0) {
    // With 60 bytes waiting and 10 new ones, 4 complete the block, which is transformed, and the
    // other 6 are stored at its start below.
    size_t take = 64 - used < length ? 64 - used : length;
    memcpy(ctx.block + used, data, take);
    data += take;
    length -= take;
    // The block is still not full, so transforming it now would hash stale bytes.
    if (used + take < 64) return;
    md5_transform(ctx.state, ctx.block);
  }
  // Whole blocks are hashed straight from the caller's memory, without a copy.
  for (; length >= 64; data += 64, length -= 64) {
    md5_transform(ctx.state, data);
  }
  if (length > 0) memcpy(ctx.block, data, length);
}

void md5_final(MD5_CONTEXT& ctx, unsigned char digest[16]) {
  // Must be saved before the padding is fed, since md5_update counts padding as length too.
  uint64_t bits = ctx.length * 8;
  // A 0x80 byte and zeros up to 56 mod 64, then the length in bits,
  // little-endian: the last block may thus be one of padding only.
  static const unsigned char kPadding[64] = {0x80};
  size_t used = static_cast<size_t>(ctx.length % 64);
  // 10 waiting bytes get 46 of padding; 60 get 60, reaching 56 in the next block. The range is 1
  // to 64, so the 0x80 byte always fits in and kPadding is never overrun.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  md5_update(ctx, kPadding, pad);
  unsigned char tail[8];
  for (int i = 0; i < 8; i++) {
    tail[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  // These 8 bytes fill the block exactly, so its transform runs here and the state is final.
  md5_update(ctx, tail, 8);
  // Low byte first: a state word of 0x67452301 gives 01 23 45 67.
  for (int i = 0; i < 16; i++) {
    digest[i] = static_cast<unsigned char>(ctx.state[i / 4] >> (8 * (i % 4)));
  }
}

void format_digest(const unsigned char digest[16], char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    // High half first, with leading zeros kept: 0x0a becomes "0a".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  out[32] = '\0';
}

}  // namespace

int md5_of_bytes(const void* data, size_t length, char* out) {
  MD5_CONTEXT ctx;
  md5_update(ctx, static_cast<const unsigned char*>(data), length);
  unsigned char digest[16];
  md5_final(ctx, digest);
  format_digest(digest, out);
  return 0;
}

std::string md5_of_string(const std::string& text) {
  char out[33];
  md5_of_bytes(text.data(), text.size(), out);
  return out;
}

int md5_file(const char* path, char* out, double& bytes) {
  bytes = 0;
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "md5_file: can't open %s\n", path);
    perror("md5_file");
    return ERR_FOPEN;
  }
  MD5_CONTEXT ctx;
  unsigned char buffer[4096];
  size_t n;
  // The pieces may have any size, as md5_update carries a partial block over to the next read.
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    bytes += static_cast<double>(n);
    md5_update(ctx, buffer, n);
  }
  unsigned char digest[16];
  md5_final(ctx, digest);
  format_digest(digest, out);
  fclose(f);
  return 0;
}
