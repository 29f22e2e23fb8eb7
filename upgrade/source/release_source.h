// Where a release comes from: the manifest, its signed envelope, what the
// source can do beyond the plain exchange, and the bytes of listed files,
// whole, by ranges or as a block index. The run and the transfer speak only
// to this; today's TCP protocol is one implementation of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/wire.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/release/failure_kind.h"

namespace qv {

/// The most a peer may send as a manifest, and as a refusal or error text;
/// a longer one ends the exchange ("Invalid block length N") before memory
/// grows any further.
inline constexpr size_t kMaxManifestSize = wire::kMaxManifestSize;
inline constexpr size_t kMaxMessageSize = size_t{64} << 10;

/// How a request went, up to the first byte of what it asked for. Kind
/// None: the bytes follow. Network: the source could not be reached or the
/// request not sent; Refused: the source answered with a failure and Text is
/// its own; Rejected: it announced other bytes than were asked for, and
/// nothing of them is read. Text is what a user reads, never assuming how
/// the source is reached.
struct SourceAnswer {
  FailureKind Kind = FailureKind::None;
  std::string Text;
  bool Coming() const { return Kind == FailureKind::None; }
};

/// What asking for the extensions came to.
enum class ExtensionsAnswer {
  Listed,   // names follow
  None,     // the source knows no extensions; it stays usable
  Unusable  // the source is in no state to go on; Reset before anything else
};

/// Failures inside a reply (a cut stream, silence past the time limit, a
/// length no reply of that kind can have) raise ESocketError, as a broken
/// reply always has; what a request came to before its bytes is an answer.
class IReleaseSource {
 public:
  virtual ~IReleaseSource() = default;

  /// The manifest's text, without the terminator the server adds.
  virtual SourceAnswer FetchManifest(std::string& manifest) = 0;
  /// The signed envelope of the manifest just fetched, at most maxSize
  /// bytes; false when the source gives none.
  virtual bool FetchEnvelope(size_t maxSize, std::string& envelope) = 0;
  /// The names of the extensions the source speaks.
  virtual ExtensionsAnswer FetchExtensions(std::vector<std::string>& names) = 0;

  /// Asks for the whole of a listed file; ReadAnnouncedSize, then ReadBody.
  virtual SourceAnswer RequestFile(const std::string& name) = 0;
  /// The size the source gives for the file asked for, read when the
  /// caller is ready for its body.
  virtual int64_t ReadAnnouncedSize() = 0;
  /// Asks for ranges of a file of fileSize bytes: Coming only when exactly
  /// those bytes follow, in order, through ReadBody.
  virtual SourceAnswer RequestRanges(const std::vector<wire::ByteRange>& ranges,
                                     const std::string& name, uint64_t fileSize) = 0;
  /// Exactly n of the bytes asked for.
  virtual void ReadBody(void* dst, size_t n) = 0;

  /// The block index of a file of size bytes, when the source keeps a
  /// usable one; received grows by each byte as it arrives. hashed asks for
  /// the index that holds every block's whole SHA-256, and takes no other.
  virtual std::optional<BlockIndex> FetchBlockIndex(const std::string& name, uint64_t size,
                                                    uint64_t& received, bool hashed = false) = 0;

  /// Lets go of the connection: the next request makes a new one.
  virtual void Reset() = 0;
  /// True when the source has seen that it can no longer be used as it is,
  /// without waiting (a peer that closed while idle).
  virtual bool PeerClosed() = 0;
  /// Ends every request under way, from any thread, and every later one.
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;
};

}  // namespace qv
