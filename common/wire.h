// Everything the updater and quorvane-server must agree on, byte for byte:
// command and status bytes, request framing, reply layouts and the manifest
// line. Integers on the wire are big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// Command bytes of a request. cmdSignature asks for the signed envelope of
/// the manifest the check just sent; only a program folder with a key file
/// sends it. cmdExtensions and later are extensions: sent only to a server
/// that is known to speak them, after the check.
enum : uint8_t {
  cmdCheck = 0,
  cmdGetFile = 1,
  cmdSignature = 2,
  cmdExtensions = 3,
  cmdGetRanges = 4,
  cmdBlockIndex = 5,
  cmdBlockHashes = 6,
};

namespace wire {

/// Status bytes of the replies.
enum : uint8_t { kCheckOk = 0, kFileOk = 1, kRefused = 2 };

/// What cmdExtensions lists, one name per line, for each extension the
/// server speaks.
inline constexpr std::string_view kRangeExtension = "ranges";
/// cmdBlockIndex: the block index of a listed file, so that an updater
/// holding an old copy asks by ranges only for the blocks it lacks.
inline constexpr std::string_view kBlockExtension = "blocks";
/// cmdBlockHashes: the hashed block index of a listed file of a signed
/// release (every block's SHA-256, at the block size the release signs), so
/// that an updater checks each block on its own. Its own name, so that an
/// updater that knows only kBlockExtension keeps today's index.
inline constexpr std::string_view kBlockHashExtension = "block-hashes";
/// Files smaller than this have no block index: the round trip would cost
/// more than the few bytes it can save. The server indexes, and the updater
/// asks for, only files of at least this size.
inline constexpr int64_t kMinIndexedSize = int64_t{64} << 10;

/// The smallest block any block index may have.
inline constexpr uint32_t kIndexBlockFloor = 1024;
/// The block size the server indexes a file of size bytes in: the power of
/// two at or above 2*sqrt(size), between 2 KiB and 1 MiB (64 KiB for 1 GiB).
/// A change costs about one block beyond itself and the index 14 bytes per
/// block; for 1 GiB with one changed MiB this sends 1 MiB + 64 KiB + 224 KiB.
uint32_t IndexBlockSize(uint64_t size);
/// The smallest block size an updater takes an index of a file of size bytes
/// in: an eighth of IndexBlockSize(size), at least kIndexBlockFloor. So an
/// index holds at most about 4*sqrt(size) blocks (128 Ki for 1 GiB), and the
/// updater's memory for it and the work of a scan stay what the file's size
/// justifies; an index in smaller blocks is not used.
uint32_t MinAcceptedBlockSize(uint64_t size);

void AppendBE32(std::string& out, uint32_t value);
void AppendBE64(std::string& out, uint64_t value);
uint32_t ReadBE32(const char* p);
uint64_t ReadBE64(const char* p);

// ---- Requests ------------------------------------------------------------

/// A request frame: a 4-byte length counting the command byte and the text,
/// the command byte, the text.
std::string RequestFrame(uint8_t command, std::string_view text);

/// One request frame, parsed from the front of what has arrived so far.
struct Frame {
  enum Status { kNeedMore, kComplete, kBadLength } status = kNeedMore;
  uint8_t command = 0;
  std::string_view text;  // points into the bytes given
  size_t size = 0;        // bytes the whole frame takes, length field included
};

/// The length field counts the command byte and the text; 0, or more than
/// maxLength, is no frame the server takes.
Frame ParseFrame(std::string_view bytes, uint32_t maxLength);

/// Part of a file: length bytes from offset.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

/// The text of a cmdGetRanges request: a 4-byte count, then per range an
/// 8-byte offset and an 8-byte length, then the file's manifest name.
std::string RangesRequestText(const std::vector<ByteRange>& ranges, std::string_view name);

/// Most ranges one cmdGetRanges request may list: a longer list goes out as
/// several requests, each answered on its own, so no connection needs to
/// buffer more than a bounded frame.
inline constexpr uint32_t kMaxRanges = 4096;
/// What a ranges request may take beyond its name: the count and the ranges.
inline constexpr uint32_t kMaxRangesOverhead = 4 + 16 * kMaxRanges;

struct RangesRequest {
  std::vector<ByteRange> ranges;
  std::string_view name;
};
/// Nothing when text is too short for the count it gives.
std::optional<RangesRequest> ParseRangesRequest(std::string_view text);

// ---- Replies -------------------------------------------------------------

/// A check reply: status 0, block length, the manifest and one final byte.
std::string CheckReplyBytes(std::string_view manifest);
/// The head of a get-file reply: status 1 and the 32-bit size; the body follows.
std::string FileReplyHead(uint32_t size);
/// The head of a ranges reply: status 1, the whole file's 8-byte size and the
/// 8-byte count of bytes that follow (the ranges, in the order asked).
std::string RangesReplyHead(uint64_t fileSize, uint64_t bytes);
inline constexpr size_t kRangesReplyHeadSize = 16;  // after the status byte
/// A status, then a block: its 4-byte length and its bytes.
std::string BlockReply(uint8_t status, std::string_view bytes);
/// The reply to cmdBlockIndex or cmdBlockHashes (whose text is the manifest
/// name): status 1 and a block holding the serialized index; a refusal when
/// the file has none.
std::string BlockIndexReplyBytes(std::string_view index);
/// A refusal: a failure status and a short text for the updater's user.
std::string RefusalBytes(std::string_view text);
/// The extensions reply: status 0 and a block of names, one per line.
std::string ExtensionsReplyBytes(const std::vector<std::string_view>& names);
/// The names an extensions reply's block lists.
std::vector<std::string> ParseExtensionNames(std::string_view block);

// ---- The manifest ---------------------------------------------------------

/// The manifest's header line: "<mode>|<version>" and CR LF.
std::string ManifestHeaderLine(int mode, std::string_view version);
/// One entry: "name|size|md5|attributes" and CR LF.
std::string ManifestEntryLine(std::string_view name, int64_t size, std::string_view digest,
                              int32_t attributes);
/// The field separator of every manifest line.
inline constexpr char kFieldSeparator = '|';
/// Largest size an updater that speaks only get-file can read from a line.
inline constexpr int64_t kMaxPlainSize = 0x7fffffff;

}  // namespace wire
}  // namespace qv
