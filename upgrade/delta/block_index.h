// The block index of a file, from which an updater holding an old copy (or a
// partial download) finds the blocks of the new file it already has, at any
// offset of its copy, and asks only for the rest.
//
// Why fixed blocks with a rolling weak sum rather than content-defined chunks:
// both find shifted data, but fixed blocks lose at most one block per edge of
// a change and need no per-block length in the index, and the scan of an old
// copy that shares little costs one rolling step per byte, where chunking
// costs a gear step per byte plus a hash of every chunk. Measured on 1 GiB of
// noise (bench/delta_bench.cpp), see docs/block_delta.md.
//
// Per block the index holds a 48-bit weak sum (rsync's two running sums, the
// second kept to 32 bits so that a scan over a GiB meets well under one chance
// equality instead of thousands) and the first 64 bits of the block's SHA-256.
// The index is never trusted: the whole-file digest decides.
//
// A hashed index (version 2) carries each block's whole SHA-256 instead of
// its first 64 bits. A signed release names the root of those hashes
// (digest/block_root.h), so once the list gives that root every block can be
// checked on its own, as it arrives or as it is copied from an old copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/delta/byte_source.h"

namespace qv {

struct BlockEntry {
  uint64_t weak = 0;    // WeakKey of the block
  uint64_t strong = 0;  // first 8 bytes of its SHA-256, big-endian
  bool operator==(const BlockEntry&) const = default;
};

struct BlockIndex {
  uint32_t blockSize = 0;
  uint64_t fileSize = 0;
  std::vector<BlockEntry> blocks;  // ceil(fileSize / blockSize); the last may be short
  /// A hashed index (version 2) holds every block's whole SHA-256, whose
  /// first 8 bytes are its entry's strong; one of version 1 holds none.
  bool hashed = false;
  std::vector<Hash256> hashes;

  uint64_t BlockOffset(size_t i) const { return static_cast<uint64_t>(i) * blockSize; }
  uint32_t BlockLength(size_t i) const;
  bool operator==(const BlockIndex&) const = default;
};

inline constexpr uint32_t kMinBlockSize = wire::kIndexBlockFloor;
inline constexpr uint32_t kMaxBlockSize = 1u << 22;

/// rsync's running sums over a window: a = sum of the bytes, b = sum of
/// (window length - i) * byte i, both modulo 2^32.
struct WeakSum {
  uint32_t a = 0;
  uint32_t b = 0;
};
WeakSum WeakOf(const uint8_t* data, size_t n);
/// 16 bits of a and 32 of b: a over a large block spreads over few more than
/// 16 bits, b over about 32.
inline uint64_t WeakKey(WeakSum s) { return (static_cast<uint64_t>(s.b) << 16) | (s.a & 0xffffu); }
/// The truncated strong hash of a block.
uint64_t StrongOf(const uint8_t* data, size_t n);

/// Reads the stream to its end through one block-sized buffer and indexes it
/// in blocks of blockSize (kMinBlockSize..kMaxBlockSize), hashed or not.
/// False on a read failure or a bad block size.
bool BuildBlockIndex(IByteStream& in, uint32_t blockSize, BlockIndex& index, bool hashed = false);

inline constexpr size_t kBlockIndexHeaderSize = 20;
inline constexpr size_t kBlockEntrySize = 14;
inline constexpr size_t kHashedBlockEntrySize = 6 + sizeof(Hash256);

/// The most bytes an index of a file of fileSize that an updater uses may
/// take: blocks of wire::MinAcceptedBlockSize, and never more than 64 MiB
/// (a hashed one: 160 MiB).
size_t MaxSerializedIndexSize(uint64_t fileSize, bool hashed = false);
/// The most bytes any well-formed index of such a file takes: blocks of
/// kMinBlockSize, and never more than the same caps. A reply that announces
/// more is broken; one between the two is read past without being kept.
size_t MaxWellFormedIndexSize(uint64_t fileSize, bool hashed = false);

/// What the first kBlockIndexHeaderSize bytes of an index claim.
struct BlockIndexHeader {
  uint32_t blockSize = 0;
  uint64_t fileSize = 0;
  bool hashed = false;
  size_t serializedSize = 0;  // of the whole index, header included
};
/// Nothing unless bytes start with the header of an index an updater uses:
/// format and widths known, a block size from wire::MinAcceptedBlockSize of
/// its file size to kMaxBlockSize, and a size within MaxSerializedIndexSize.
/// Decides from the header alone, before anything of the entries is held.
std::optional<BlockIndexHeader> ParseBlockIndexHeader(std::string_view bytes);

/// "QVBI", version 1, weak and strong widths (6, 8), a zero byte, the block
/// size (32 bits) and file size (64 bits), then per block 6 bytes of weak and
/// 8 of strong; big-endian throughout. A hashed index: version 2, widths
/// (6, 32), and per block 6 bytes of weak and the block's SHA-256.
std::string SerializeBlockIndex(const BlockIndex& index);
/// Nothing unless bytes hold exactly one index whose header
/// ParseBlockIndexHeader takes and exactly the entries its file size calls
/// for, so memory never exceeds what the file's size justifies.
std::optional<BlockIndex> ParseBlockIndex(std::string_view bytes);

}  // namespace qv
