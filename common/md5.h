// MD5 message digest (RFC 1321) and the digest of a whole file.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

/// Running state of one digest; holds no pointers and owns nothing.
struct TMD5Context {
  uint32_t State[4];
  uint32_t Count[2];  // message length in bits, low word first
  uint8_t Buffer[64];
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* input, uint32_t length);
/// The 32-character lowercase digest; the context is zeroed afterwards.
std::string MD5Final(TMD5Context& context);
void MD5Transform(TMD5Context& context, const uint8_t block[64]);
std::string MD5DigestToStr(const uint32_t state[4]);

/// The digest of a file's whole contents, or "" when it cannot be opened,
/// sized or read. Stops at the end of a file that shrinks meanwhile.
std::string MD5File(const std::string& fileName);

/// Bytes MD5File asks for per read.
constexpr size_t kMD5ReadSize = 8192;

}  // namespace qv
