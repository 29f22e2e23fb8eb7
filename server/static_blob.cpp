/*
 * Copies a listed file into its blob in pieces of up to 1 MiB, hashing the same bytes it writes,
 * and raises PublishError unless their count and root are the signed ones.
 */
#include "server/static_blob.h"

#include <memory>

#include "platform/input_file.h"
#include "server/file_stamp.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "upgrade/digest/block_root.h"

namespace qv::server {

void CopySignedFile(const ReleaseEntry& entry, const SignedBlocks& signedBlocks, IOutputFile& out) {
  constexpr size_t kBuffer = size_t{1} << 20;
  const std::string name = Printable(entry.name, 4096);
  InputFile in;
  if (!in.Open(entry.path)) throw PublishError(name + ": cannot be read");
  BlockRootHasher root(signedBlocks.BlockSize);
  const auto buffer = std::make_unique<char[]>(kBuffer);
  int64_t got;
  while ((got = in.Read(buffer.get(), kBuffer)) > 0) {
    root.Update(buffer.get(), static_cast<size_t>(got));
    out.Write(buffer.get(), static_cast<size_t>(got));
    // A file that has grown can no longer match, so copying stops at the first excess; an exact
    // count reads on, to find the end or more bytes.
    if (root.BytesFed() > signedBlocks.Size) break;
  }
  if (got < 0) throw PublishError(name + ": cannot be read");
  // By now out holds the bytes, so the caller must discard it when this throws.
  if (root.BytesFed() != signedBlocks.Size || root.Final() != signedBlocks.Root)
    throw PublishError(name + ": " + kChangedWhileRead);
}

}  // namespace qv::server
