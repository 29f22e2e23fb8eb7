/*
 * Builds reply bytes in memory and cuts request frames from the front of received bytes; it does
 * no input or output itself.
 */
#include "server/wire.h"

namespace qv::server {

void AppendBE32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(bytes, 4);
}

uint32_t ReadBE32(const char* p) {
  // Where char is signed, a byte of 0x80 or more would widen to a negative number and set the bits
  // of the higher bytes.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1]) << 16 |
         static_cast<uint32_t>(u[2]) << 8 | static_cast<uint32_t>(u[3]);
}

std::string CheckReplyBytes(std::string_view manifest) {
  std::string out(1, static_cast<char>(kCheckOk));
  // The length counts the final byte too: a 10-byte manifest gives length 11 and a reply of 16
  // bytes.
  AppendBE32(out, static_cast<uint32_t>(manifest.size() + 1));
  out += manifest;
  out += '\0';  // the updater drops the block's last byte unseen
  return out;
}

std::string FileReplyHead(uint32_t size) {
  std::string out(1, static_cast<char>(kFileOk));
  AppendBE32(out, size);
  return out;
}

std::string BlockReply(uint8_t status, std::string_view bytes) {
  std::string out(1, static_cast<char>(status));
  AppendBE32(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
  return out;
}

std::string RefusalBytes(std::string_view text) { return BlockReply(kRefused, text); }

Frame ParseFrame(std::string_view bytes, uint32_t maxLength) {
  Frame frame;
  if (bytes.size() < 4) return frame;
  const uint32_t length = ReadBE32(bytes.data());
  // Judged from the length field alone, so an oversized frame is refused without waiting for its
  // body. Ruling out 0 also keeps length - 1 below from wrapping.
  if (length == 0 || length > maxLength) {
    frame.status = Frame::kBadLength;
    frame.size = length;
    return frame;
  }
  if (bytes.size() - 4 < length) return frame;
  frame.status = Frame::kComplete;
  frame.command = static_cast<uint8_t>(bytes[4]);
  frame.text = bytes.substr(5, length - 1);
  // Length 5 means the command byte and 4 bytes of text, 9 bytes in all.
  frame.size = 4 + static_cast<size_t>(length);
  return frame;
}

}  // namespace qv::server
