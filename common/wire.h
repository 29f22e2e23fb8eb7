// Everything the updater and quorvane-server must agree on, byte for byte:
// command and status bytes, request framing, reply layouts and the manifest
// line. Integers on the wire are big-endian.
#pragma once

#include <array>
#include <cstddef>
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

// ---- The static release tree ---------------------------------------------

/// A signed release laid out for any web server, under one base URL: every
/// listed file as an immutable object named by its signed root, the hashed
/// block index of each file of at least kMinIndexedSize likewise, one
/// immutable release object holding the manifest, its envelope and which
/// object each listed name is, named by the SHA-256 of its bytes, and one
/// small mutable pointer naming the current release object. Paths are
/// relative to the base; hex is 64 lowercase hexadecimal digits.
inline constexpr std::string_view kStaticPointerPath = "current";
std::string StaticReleasePath(std::string_view hex);  // "releases/<hex>"
std::string StaticBlobPath(std::string_view hex);     // "blobs/<hex>"
std::string StaticIndexPath(std::string_view hex);    // "index/<hex>" (hashed index)

/// Most bytes a pointer may have; it holds the release object's hex name
/// and a line end (LF or CR LF), nothing else.
inline constexpr size_t kStaticPointerMaxSize = 128;
std::string StaticPointerText(std::string_view releaseHex);
/// The hex name a pointer holds; nothing for anything else.
std::optional<std::string> ParseStaticPointer(std::string_view text);

/// The 32-byte name of an object: a format-2 file's signed block root.
using ObjectId = std::array<uint8_t, 32>;
std::string HexOf(const ObjectId& id);
/// Nothing unless text is exactly 64 hexadecimal digits.
std::optional<ObjectId> ObjectIdOfHex(std::string_view text);

/// One listed file of a release object: its manifest name (wire bytes) and
/// the object that holds its bytes.
struct StaticObject {
  std::string name;
  ObjectId id{};
  bool operator==(const StaticObject&) const = default;
};

/// A release object: the magic line kStaticReleaseMagic, then (big-endian)
/// the manifest (4-byte length, bytes), the envelope (4-byte length,
/// bytes), the object count (4) and per object its name (2-byte length,
/// bytes) and its 32-byte id. The table is not signed: every object is
/// checked against the signed envelope, so a wrong entry only fails a file.
struct StaticRelease {
  std::string manifest;
  std::string envelope;
  std::vector<StaticObject> objects;
  bool operator==(const StaticRelease&) const = default;
};
/// The most bytes a manifest may take, as a check reply and in a release
/// object alike.
inline constexpr size_t kMaxManifestSize = size_t{64} << 20;
/// The most bytes a release object may take: a manifest at its limit, and as
/// much again for its envelope and its table. An updater reads no more, so a
/// publisher writes no more.
inline constexpr size_t kMaxStaticReleaseSize = 2 * kMaxManifestSize;
inline constexpr std::string_view kStaticReleaseMagic = "QuorvaneUpgrade static release 1\n";
std::string StaticReleaseBytes(const StaticRelease& release);
/// Parses exactly: nothing when anything is missing, malformed or left
/// over, or a name is empty; allocates no more than the bytes can fill.
std::optional<StaticRelease> ParseStaticRelease(std::string_view bytes);

}  // namespace wire
}  // namespace qv
