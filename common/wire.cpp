/*
 * Builds and takes apart requests, replies, manifest lines and static release objects as plain
 * byte strings, keeping no state between calls. The builders append big-endian integers and raw
 * bytes, with BlockReply as the common shape of refusals, block indexes and extension lists. The
 * parsers for ranges, pointers and releases return an empty optional on malformed input, while
 * ParseFrame answers with a status, since a frame may still be arriving. ParseFrame and
 * ParseRangesRequest hand back views into the caller's bytes, which must outlive the result.
 */
#include "common/wire.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"
#include "platform/int_convert.h"

namespace qv::wire {

// Doubles from 2048 until the target is reached. For 100 MiB the root is 10240 and the target
// 20480, so 16384 is still too small and 32768 is returned; a target that is itself a power of two
// is returned as it is.
uint32_t IndexBlockSize(uint64_t size) {
  const double target = 2.0 * std::sqrt(static_cast<double>(size));
  uint32_t block = 2048;
  while (block < (1u << 20) && block < target) block <<= 1;
  return block;
}

// For 1 GiB this is 65536 / 8 = 8192. For 1 MiB the eighth would be 2048 / 8 = 256, so the floor
// of 1024 applies.
uint32_t MinAcceptedBlockSize(uint64_t size) {
  return std::max(IndexBlockSize(size) / 8, kIndexBlockFloor);
}

void AppendBE32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(bytes, 4);
}

void AppendBE64(std::string& out, uint64_t value) {
  AppendBE32(out, static_cast<uint32_t>(value >> 32));
  AppendBE32(out, static_cast<uint32_t>(value));
}

uint32_t ReadBE32(const char* p) {
  // Read as unsigned: a plain char of 0x80 or more may be negative, and its sign bits would spill
  // over the higher bytes. The caller must provide four readable bytes.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1]) << 16 |
         static_cast<uint32_t>(u[2]) << 8 | static_cast<uint32_t>(u[3]);
}

uint64_t ReadBE64(const char* p) {
  return static_cast<uint64_t>(ReadBE32(p)) << 32 | ReadBE32(p + 4);
}

std::string RequestFrame(uint8_t command, std::string_view text) {
  std::string out;
  out.reserve(5 + text.size());
  // The length counts the command byte but not itself: the text "abc" gives a length of 4 in a
  // frame of 8 bytes.
  AppendBE32(out, static_cast<uint32_t>(text.size() + 1));
  out += static_cast<char>(command);
  out += text;
  return out;
}

Frame ParseFrame(std::string_view bytes, uint32_t maxLength) {
  Frame frame;
  if (bytes.size() < 4) return frame;
  const uint32_t length = ReadBE32(bytes.data());
  // Judged as soon as the length field is there, so a bad frame is turned down without waiting for
  // its body. In this case size carries the length claimed, not the bytes the frame takes.
  if (length == 0 || length > maxLength) {
    frame.status = Frame::kBadLength;
    frame.size = length;
    return frame;
  }
  // The size is known to be at least 4, so this subtraction cannot wrap, whereas adding 4 to a
  // 32-bit length near its maximum could.
  if (bytes.size() - 4 < length) return frame;
  frame.status = Frame::kComplete;
  frame.command = static_cast<uint8_t>(bytes[4]);
  frame.text = bytes.substr(5, length - 1);
  frame.size = 4 + static_cast<size_t>(length);
  return frame;
}

std::string RangesRequestText(const std::vector<ByteRange>& ranges, std::string_view name) {
  std::string out;
  out.reserve(4 + 16 * ranges.size() + name.size());
  AppendBE32(out, static_cast<uint32_t>(ranges.size()));
  for (const ByteRange& r : ranges) {
    AppendBE64(out, r.offset);
    AppendBE64(out, r.length);
  }
  out += name;
  return out;
}

std::optional<RangesRequest> ParseRangesRequest(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  const uint64_t count = ReadBE32(text.data());
  // Dividing what is left avoids multiplying a count taken from the input, and bounds the reserve
  // below. A text of 40 bytes has room for (40 - 4) / 16 = 2 ranges; with a count of 2, the last 4
  // bytes are the name.
  if ((text.size() - 4) / 16 < count) return std::nullopt;
  RangesRequest request;
  request.ranges.reserve(static_cast<size_t>(count));
  const char* p = text.data() + 4;
  for (uint64_t i = 0; i < count; ++i, p += 16)
    request.ranges.push_back({ReadBE64(p), ReadBE64(p + 8)});
  request.name = text.substr(4 + 16 * static_cast<size_t>(count));
  return request;
}

std::string CheckReplyBytes(std::string_view manifest) {
  std::string out(1, static_cast<char>(kCheckOk));
  // The final zero byte is part of the block: a manifest of 10 bytes is announced as 11, and the
  // whole reply takes 16.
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

std::string RangesReplyHead(uint64_t fileSize, uint64_t bytes) {
  std::string out(1, static_cast<char>(kFileOk));
  AppendBE64(out, fileSize);
  AppendBE64(out, bytes);
  return out;
}

std::string BlockReply(uint8_t status, std::string_view bytes) {
  std::string out(1, static_cast<char>(status));
  AppendBE32(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
  return out;
}

std::string RefusalBytes(std::string_view text) { return BlockReply(kRefused, text); }

std::string BlockIndexReplyBytes(std::string_view index) { return BlockReply(kFileOk, index); }

std::string ExtensionsReplyBytes(const std::vector<std::string_view>& names) {
  std::string block;
  for (std::string_view name : names) {
    block += name;
    block += '\n';
  }
  return BlockReply(kCheckOk, block);
}

std::vector<std::string> ParseExtensionNames(std::string_view block) {
  std::vector<std::string> names;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view name = block.substr(0, end);
    if (!name.empty()) names.emplace_back(name);
    // A last line without a line feed has been taken whole by now. Going on would add 1 to npos,
    // which wraps to 0, and the loop would never end.
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return names;
}

std::string ManifestHeaderLine(int mode, std::string_view version) {
  std::string line = Format("%d", mode);
  line += kFieldSeparator;
  line += version;
  line += "\r\n";
  return line;
}

std::string ManifestEntryLine(std::string_view name, int64_t size, std::string_view digest,
                              int32_t attributes) {
  std::string line(name);
  line += Format("|%lld|", static_cast<long long>(size));
  line += digest;
  line += Format("|%d\r\n", attributes);
  return line;
}

std::string StaticReleasePath(std::string_view hex) { return "releases/" + std::string(hex); }
std::string StaticBlobPath(std::string_view hex) { return "blobs/" + std::string(hex); }
std::string StaticIndexPath(std::string_view hex) { return "index/" + std::string(hex); }

std::string StaticPointerText(std::string_view releaseHex) {
  return std::string(releaseHex) + "\n";
}

std::optional<std::string> ParseStaticPointer(std::string_view text) {
  if (text.size() > kStaticPointerMaxSize) return std::nullopt;
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
  // Just one line end has come off, so a second one leaves 65 characters and fails here.
  if (!ObjectIdOfHex(text)) return std::nullopt;
  std::string hex(text);
  // Lowercase is the spelling HexOf writes, and the name goes into paths that a web server may
  // treat as case-sensitive.
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
  return hex;
}

std::string HexOf(const ObjectId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(id.size() * 2);
  for (const uint8_t byte : id) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

namespace {

/// Takes n bytes off the front of rest; false when fewer are left.
bool Take(std::string_view& rest, size_t n, std::string_view& out) {
  if (rest.size() < n) return false;
  out = rest.substr(0, n);
  rest.remove_prefix(n);
  return true;
}

// Take compares the length with what is left before anything is copied, so a huge length allocates
// nothing. When the bytes are missing, rest has already lost its length field, so a caller has to
// give up on the input.
bool TakeBlock(std::string_view& rest, std::string& out) {
  std::string_view field;
  if (!Take(rest, 4, field)) return false;
  if (!Take(rest, ReadBE32(field.data()), field)) return false;
  out.assign(field);
  return true;
}

}  // namespace

std::optional<ObjectId> ObjectIdOfHex(std::string_view text) {
  ObjectId id{};
  if (text.size() != id.size() * 2) return std::nullopt;
  for (size_t i = 0; i < id.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return id;
}

std::string StaticReleaseBytes(const StaticRelease& release) {
  std::string out(kStaticReleaseMagic);
  AppendBE32(out, static_cast<uint32_t>(release.manifest.size()));
  out += release.manifest;
  AppendBE32(out, static_cast<uint32_t>(release.envelope.size()));
  out += release.envelope;
  AppendBE32(out, static_cast<uint32_t>(release.objects.size()));
  for (const StaticObject& object : release.objects) {
    // High byte first: a name of 300 bytes is written as 1 and 44, which ParseStaticRelease joins
    // again as 1 * 256 + 44.
    out += static_cast<char>(object.name.size() >> 8);
    out += static_cast<char>(object.name.size() & 0xff);
    out += object.name;
    out.append(reinterpret_cast<const char*>(object.id.data()), object.id.size());
  }
  return out;
}

std::optional<StaticRelease> ParseStaticRelease(std::string_view bytes) {
  StaticRelease release;
  std::string_view field;
  if (!Take(bytes, kStaticReleaseMagic.size(), field) || field != kStaticReleaseMagic)
    return std::nullopt;
  if (!TakeBlock(bytes, release.manifest) || !TakeBlock(bytes, release.envelope))
    return std::nullopt;
  if (!Take(bytes, 4, field)) return std::nullopt;
  // The 35 is two length bytes, one byte of name and the 32-byte id, so 70 bytes left allow a
  // count of 2 at most. The test has to come before the reserve, which would otherwise take its
  // size straight from the input.
  const uint32_t count = ReadBE32(field.data());
  // Each entry takes at least 35 bytes: a count beyond what is left is a lie.
  if (count > bytes.size() / 35) return std::nullopt;
  release.objects.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    StaticObject object;
    if (!Take(bytes, 2, field)) return std::nullopt;
    const size_t length = static_cast<uint8_t>(field[0]) << 8 | static_cast<uint8_t>(field[1]);
    if (length == 0 || !Take(bytes, length, field)) return std::nullopt;
    object.name.assign(field);
    if (!Take(bytes, object.id.size(), field)) return std::nullopt;
    std::copy(field.begin(), field.end(), object.id.begin());
    release.objects.push_back(std::move(object));
  }
  // With nothing left over, an accepted input is exactly what StaticReleaseBytes would write for
  // the result.
  if (!bytes.empty()) return std::nullopt;
  return release;
}

}  // namespace qv::wire
