// Hexadecimal and base64 as the key file, the vendor key, UpgradeKey.seq and
// the digest cache read them: only the one text the encoder writes (either
// case for hexadecimal), nothing near it.
#include "upgrade/crypto/encoding.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::string_literals;  // texts with a NUL in them

struct DecodeCase {
  std::string text;
  size_t n;
  bool accepted;
  std::string bytes;  // when accepted
};

std::string Decoded(bool (*decode)(std::string_view, uint8_t*, size_t), const DecodeCase& c,
                    bool& accepted) {
  std::vector<uint8_t> out(c.n + 1, 0xA5);  // one guard byte past the end
  accepted = decode(c.text, out.data(), c.n);
  EXPECT_EQ(out[c.n], 0xA5) << "written past n: " << c.text;
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.n));
}

void ExpectDecodes(bool (*decode)(std::string_view, uint8_t*, size_t),
                   const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    bool accepted = false;
    const std::string bytes = Decoded(decode, c, accepted);
    EXPECT_EQ(accepted, c.accepted) << '"' << c.text << "\" n=" << c.n;
    if (c.accepted && accepted) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(Encoding, HexTakesExactlyTwoDigitsPerByteInEitherCase) {
  ExpectDecodes(FromHex, {
                             {"", 0, true, ""},
                             {"0aff", 2, true, "\x0a\xff"},
                             {"0AFF", 2, true, "\x0a\xff"},
                             {"0aFf", 2, true, "\x0a\xff"},
                             {"09af", 2, true, "\x09\xaf"},
                             {"", 2, false, ""},
                             {"0af", 2, false, ""},      // odd length
                             {"0a", 2, false, ""},       // short
                             {"0aff", 1, false, ""},     // too long for n
                             {"0aff00", 2, false, ""},   // trailing bytes
                             {"0aff ", 2, false, ""},    // a trailing blank
                             {" 0aff", 2, false, ""},    // a leading blank
                             {"0a f", 2, false, ""},     // a blank inside
                             {"0a:f", 2, false, ""},     // just past 9
                             {"0a/f", 2, false, ""},     // just before 0
                             {"0a@f", 2, false, ""},     // just before A
                             {"0aGf", 2, false, ""},     // just past F
                             {"0a`f", 2, false, ""},     // just before a
                             {"0agf", 2, false, ""},     // just past f
                             {"0x0a", 2, false, ""},     // no prefix
                             {"+aff", 2, false, ""},     // no sign
                             {"0a\0f"s, 2, false, ""},   // a NUL inside
                             {"0a\301f", 2, false, ""},  // 'A' with the top bit set (octal escapes)
                             {"0a\346f", 2, false, ""},  // 'f' with the top bit set
                         });
}

TEST(Encoding, Base64TakesOnlyTheCanonicalPaddedText) {
  ExpectDecodes(FromBase64, {
                                {"", 0, true, ""},
                                {"AA==", 1, true, "\0"s},
                                {"/w==", 1, true, "\xff"},
                                {"AAE=", 2, true, "\x00\x01"s},
                                {"AAEC", 3, true, "\x00\x01\x02"s},
                                {"+/+/", 3, true, "\xfb\xff\xbf"},
                                {"AAECAw==", 4, true, "\x00\x01\x02\x03"s},
                                {"AA=", 1, false, ""},       // padding short
                                {"AA", 1, false, ""},        // no padding
                                {"AA===", 1, false, ""},     // padding long
                                {"A===", 1, false, ""},      // a lone character
                                {"AB==", 1, false, ""},      // stray bits
                                {"AAF=", 2, false, ""},      // stray bits
                                {"AAE", 2, false, ""},       // no padding
                                {"AAE==", 2, false, ""},     // padding long
                                {"AAEC", 2, false, ""},      // too long for n
                                {"AAE=", 3, false, ""},      // too short for n
                                {"AAEC====", 3, false, ""},  // padding after a whole group
                                {"AA==AA==", 1, false, ""},  // trailing bytes
                                {"AA==AA==", 2, false, ""},  // padding inside
                                {"AAECAw=", 4, false, ""},   // padding short
                                {"AA==\n", 1, false, ""},    // a trailing newline
                                {"AAEC\r", 3, false, ""},    // a trailing CR
                                {" AA==", 1, false, ""},     // a leading blank
                                {"A A==", 1, false, ""},     // a blank inside
                                {"-_-_", 3, false, ""},      // the URL-safe alphabet
                                {"AAE.", 2, false, ""},      // no such character
                                {"AA\0="s, 1, false, ""},    // a NUL inside
                                // Bytes from 0x80 up: libsodium 1.0.18 read each as '/'
                                // (its character test sign-extends); no alphabet has them.
                                {"\301A==", 1, false, ""},
                                {"\x80///", 3, false, ""},
                                {"====", 0, false, ""},  // padding alone
                                {"=", 0, false, ""},
                            });
}

TEST(Encoding, EncodersWriteWhatTheDecodersTake) {
  const uint8_t key[] = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                         0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                         0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
  EXPECT_EQ(ToBase64(key, sizeof key), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  EXPECT_EQ(ToHex(key, 4), "d75a9801");
  EXPECT_EQ(ToBase64(key, 0), "");
  EXPECT_EQ(ToHex(key, 0), "");
  std::mt19937 random(7);
  for (size_t n = 0; n < 70; ++n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> back(n);
    const std::string base64 = ToBase64(bytes.data(), n);
    EXPECT_EQ(base64.size(), (n + 2) / 3 * 4);
    EXPECT_TRUE(FromBase64(base64, back.data(), n)) << base64;
    EXPECT_EQ(back, bytes);
    const std::string hex = ToHex(bytes.data(), n);
    EXPECT_TRUE(FromHex(hex, back.data(), n)) << hex;
    EXPECT_EQ(back, bytes);
  }
}

}  // namespace
}  // namespace qv
