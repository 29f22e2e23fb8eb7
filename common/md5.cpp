/*
 * Computes MD5 digests of byte streams and whole files as 32 lowercase hex digits. A context
 * carries the running state, the message length in bits and the bytes of an unfinished block. It
 * must pass through MD5Init, then any number of MD5Update calls, then MD5Final, which pads the
 * message, returns the text and wipes the context. How the input is split between updates does not
 * change the digest. MD5File drives the same sequence over a file and returns an empty string on
 * failure.
 */
#include "common/md5.h"

#include <cstring>

#include "platform/input_file.h"

namespace qv {
namespace {

// A single 1 bit followed by zeros. MD5Final takes 1 to 64 bytes of it, so 64 are enough.
constexpr uint8_t kPadding[64] = {0x80};

// s must lie between 1 and 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters.
inline uint32_t LoadLE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The round functions in the forms that need the fewest dependent steps, and
// each step adds the round function last: it waits for b, the rest does not.
#define QV_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two halves share no set bit, so + gives the same result as | would.
#define QV_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define QV_H(x, y, z) ((x) ^ (y) ^ (z))
#define QV_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define QV_STEP(f, a, b, c, d, w, k, s) (a) = (b) + Rotl((a) + (w) + (k) + f((b), (c), (d)), (s))

// Mixes one 64-byte block into state in four rounds of 16 steps. Instead of moving values between
// variables, each step names a, b, c and d one place further round.
void Transform(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  QV_STEP(QV_F, a, b, c, d, x[0], 0xd76aa478, 7);
  QV_STEP(QV_F, d, a, b, c, x[1], 0xe8c7b756, 12);
  QV_STEP(QV_F, c, d, a, b, x[2], 0x242070db, 17);
  QV_STEP(QV_F, b, c, d, a, x[3], 0xc1bdceee, 22);
  QV_STEP(QV_F, a, b, c, d, x[4], 0xf57c0faf, 7);
  QV_STEP(QV_F, d, a, b, c, x[5], 0x4787c62a, 12);
  QV_STEP(QV_F, c, d, a, b, x[6], 0xa8304613, 17);
  QV_STEP(QV_F, b, c, d, a, x[7], 0xfd469501, 22);
  QV_STEP(QV_F, a, b, c, d, x[8], 0x698098d8, 7);
  QV_STEP(QV_F, d, a, b, c, x[9], 0x8b44f7af, 12);
  QV_STEP(QV_F, c, d, a, b, x[10], 0xffff5bb1, 17);
  QV_STEP(QV_F, b, c, d, a, x[11], 0x895cd7be, 22);
  QV_STEP(QV_F, a, b, c, d, x[12], 0x6b901122, 7);
  QV_STEP(QV_F, d, a, b, c, x[13], 0xfd987193, 12);
  QV_STEP(QV_F, c, d, a, b, x[14], 0xa679438e, 17);
  QV_STEP(QV_F, b, c, d, a, x[15], 0x49b40821, 22);

  // Each round reads all 16 words once in its own order: this one steps by 5 from word 1, the next
  // by 3 from word 5 and the last by 7 from word 0, modulo 16.
  QV_STEP(QV_G, a, b, c, d, x[1], 0xf61e2562, 5);
  QV_STEP(QV_G, d, a, b, c, x[6], 0xc040b340, 9);
  QV_STEP(QV_G, c, d, a, b, x[11], 0x265e5a51, 14);
  QV_STEP(QV_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  QV_STEP(QV_G, a, b, c, d, x[5], 0xd62f105d, 5);
  QV_STEP(QV_G, d, a, b, c, x[10], 0x02441453, 9);
  QV_STEP(QV_G, c, d, a, b, x[15], 0xd8a1e681, 14);
  QV_STEP(QV_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  QV_STEP(QV_G, a, b, c, d, x[9], 0x21e1cde6, 5);
  QV_STEP(QV_G, d, a, b, c, x[14], 0xc33707d6, 9);
  QV_STEP(QV_G, c, d, a, b, x[3], 0xf4d50d87, 14);
  QV_STEP(QV_G, b, c, d, a, x[8], 0x455a14ed, 20);
  QV_STEP(QV_G, a, b, c, d, x[13], 0xa9e3e905, 5);
  QV_STEP(QV_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  QV_STEP(QV_G, c, d, a, b, x[7], 0x676f02d9, 14);
  QV_STEP(QV_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  QV_STEP(QV_H, a, b, c, d, x[5], 0xfffa3942, 4);
  QV_STEP(QV_H, d, a, b, c, x[8], 0x8771f681, 11);
  QV_STEP(QV_H, c, d, a, b, x[11], 0x6d9d6122, 16);
  QV_STEP(QV_H, b, c, d, a, x[14], 0xfde5380c, 23);
  QV_STEP(QV_H, a, b, c, d, x[1], 0xa4beea44, 4);
  QV_STEP(QV_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  QV_STEP(QV_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  QV_STEP(QV_H, b, c, d, a, x[10], 0xbebfbc70, 23);
  QV_STEP(QV_H, a, b, c, d, x[13], 0x289b7ec6, 4);
  QV_STEP(QV_H, d, a, b, c, x[0], 0xeaa127fa, 11);
  QV_STEP(QV_H, c, d, a, b, x[3], 0xd4ef3085, 16);
  QV_STEP(QV_H, b, c, d, a, x[6], 0x04881d05, 23);
  QV_STEP(QV_H, a, b, c, d, x[9], 0xd9d4d039, 4);
  QV_STEP(QV_H, d, a, b, c, x[12], 0xe6db99e5, 11);
  QV_STEP(QV_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  QV_STEP(QV_H, b, c, d, a, x[2], 0xc4ac5665, 23);

  QV_STEP(QV_I, a, b, c, d, x[0], 0xf4292244, 6);
  QV_STEP(QV_I, d, a, b, c, x[7], 0x432aff97, 10);
  QV_STEP(QV_I, c, d, a, b, x[14], 0xab9423a7, 15);
  QV_STEP(QV_I, b, c, d, a, x[5], 0xfc93a039, 21);
  QV_STEP(QV_I, a, b, c, d, x[12], 0x655b59c3, 6);
  QV_STEP(QV_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  QV_STEP(QV_I, c, d, a, b, x[10], 0xffeff47d, 15);
  QV_STEP(QV_I, b, c, d, a, x[1], 0x85845dd1, 21);
  QV_STEP(QV_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  QV_STEP(QV_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  QV_STEP(QV_I, c, d, a, b, x[6], 0xa3014314, 15);
  QV_STEP(QV_I, b, c, d, a, x[13], 0x4e0811a1, 21);
  QV_STEP(QV_I, a, b, c, d, x[4], 0xf7537e82, 6);
  QV_STEP(QV_I, d, a, b, c, x[11], 0xbd3af235, 10);
  QV_STEP(QV_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  QV_STEP(QV_I, b, c, d, a, x[9], 0xeb86d391, 21);

  // The old state is added to the result, which is why the rounds work on copies.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef QV_F
#undef QV_G
#undef QV_H
#undef QV_I
#undef QV_STEP

}  // namespace

void MD5Init(TMD5Context& context) {
  context.Count[0] = context.Count[1] = 0;
  context.State[0] = 0x67452301;
  context.State[1] = 0xefcdab89;
  context.State[2] = 0x98badcfe;
  context.State[3] = 0x10325476;
}

void MD5Transform(TMD5Context& context, const uint8_t block[64]) {
  Transform(context.State, block);
}

void MD5Update(TMD5Context& context, const void* input, uint32_t length) {
  const auto* in = static_cast<const uint8_t*>(input);
  // Count holds bits, so this is the number of bytes waiting in Buffer, 0 to 63.
  uint32_t index = (context.Count[0] >> 3) & 63;
  const uint32_t bits = length << 3;
  context.Count[0] += bits;
  // A sum smaller than what was added has wrapped: 0xfffffff8 + 8 gives 0, so one is carried. The
  // three bits that length << 3 pushes out are added on the next line.
  if (context.Count[0] < bits) ++context.Count[1];
  context.Count[1] += length >> 29;
  const uint32_t part = 64 - index;
  uint32_t i = 0;
  // With 60 bytes waiting and 100 coming in, 4 complete the buffer, 64 are hashed in place and 32
  // are left for the buffer.
  if (length >= part) {
    std::memcpy(context.Buffer + index, in, part);
    Transform(context.State, context.Buffer);
    // Whole blocks are hashed straight from the input.
    for (i = part; i + 63 < length; i += 64) Transform(context.State, in + i);
    index = 0;
  }
  std::memcpy(context.Buffer + index, in + i, length - i);
}

std::string MD5DigestToStr(const uint32_t state[4]) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 4; ++b) {
      // The lowest byte of each word comes first: 0x67452301 prints as 01234567.
      const uint8_t byte = static_cast<uint8_t>(state[w] >> (8 * b));
      out[static_cast<size_t>(8 * w + 2 * b)] = kHex[byte >> 4];
      out[static_cast<size_t>(8 * w + 2 * b + 1)] = kHex[byte & 15];
    }
  }
  return out;
}

std::string MD5Final(TMD5Context& context) {
  uint8_t bits[8];
  // The length is saved before padding, because MD5Update counts the padding too.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(context.Count[0] >> (8 * i));
    bits[4 + i] = static_cast<uint8_t>(context.Count[1] >> (8 * i));
  }
  const uint32_t index = (context.Count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes: index 3 takes 53 and fills
  // one block, while index 60 takes 60 and fills two.
  const uint32_t fill = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, fill);
  MD5Update(context, bits, 8);
  std::string digest = MD5DigestToStr(context.State);
  // The context needs MD5Init before it is used again, since a zeroed state is not the starting
  // one.
  std::memset(&context, 0, sizeof context);
  return digest;
}

std::string MD5File(const std::string& fileName) {
  InputFile file;
  if (!file.Open(fileName)) return {};
  // The size is taken once, so a file that keeps growing cannot hold the loop; the last read may
  // still take in bytes added since. An empty file skips the loop and gets the digest of no bytes,
  // not "".
  int64_t remaining = file.Size();
  if (remaining < 0) return {};
  TMD5Context context;
  MD5Init(context);
  alignas(64) uint8_t buffer[kMD5ReadSize];
  while (remaining > 0) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) return {};
    if (got == 0) break;  // the file shrank: its end is where the digest ends
    remaining -= got;
    MD5Update(context, buffer, static_cast<uint32_t>(got));
  }
  return MD5Final(context);
}

}  // namespace qv
