// Hexadecimal and base64 as read from a key file or UpgradeKey.seq: a text
// is taken only when it is the very text the encoder writes for what it
// decoded (hexadecimal in either case), and nothing is written past n bytes.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "upgrade/crypto/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = data[0] % 80;  // up to the 64-byte secret key and a little past
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<uint8_t> out(n + 1, 0xA5);
  if (qv::FromBase64(text, out.data(), n)) QV_FUZZ_ASSERT(qv::ToBase64(out.data(), n) == text);
  if (qv::FromHex(text, out.data(), n)) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    QV_FUZZ_ASSERT(qv::ToHex(out.data(), n) == lower);
  }
  QV_FUZZ_ASSERT(out[n] == 0xA5);
  return 0;
}
