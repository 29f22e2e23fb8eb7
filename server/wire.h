// Byte layout of the protocol: request frames in, reply heads out. Integers
// are 32-bit big-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::server {

/// Status bytes of the replies.
enum : uint8_t { kCheckOk = 0, kFileOk = 1, kRefused = 2 };

void AppendBE32(std::string& out, uint32_t value);
uint32_t ReadBE32(const char* p);

/// A check reply: status 0, block length, the manifest and one final byte.
std::string CheckReplyBytes(std::string_view manifest);
/// The head of a file reply: status 1 and the size; the body follows.
std::string FileReplyHead(uint32_t size);
/// A status, then a block: its 4-byte length and its bytes.
std::string BlockReply(uint8_t status, std::string_view bytes);
/// A refusal: a failure status and a short text for the updater's user.
std::string RefusalBytes(std::string_view text);

/// One request frame, parsed from the front of what has arrived so far.
struct Frame {
  enum Status { kNeedMore, kComplete, kBadLength } status = kNeedMore;
  uint8_t command = 0;
  std::string_view text;  // points into the bytes given
  size_t size = 0;        // bytes the whole frame takes, length field included
};

/// The length field counts the command byte and the text; 0, or more than
/// maxLength, is no frame this server takes.
Frame ParseFrame(std::string_view bytes, uint32_t maxLength);

}  // namespace qv::server
