/*
 * Encodes bytes as base64 text, turning three bytes into four characters and padding a short last
 * group.
 */
#include "util/base64.h"

namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string to_base64(const void* data, size_t length) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(length / 3 + length + 1);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned group = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += kAlphabet[(group >> 6) & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  size_t rest = length - i;
  // The absent bytes count as zero bits: "M" (0x4D) gives indexes 19 and 16, hence "TQ==", while
  // "Ma" gives "TWE=" with a single pad.
  if (rest > 0) {
    unsigned group = in[i] << 16;
    if (rest == 2) group |= in[i + 1] << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    out += '=';
  }
  return out;
}
