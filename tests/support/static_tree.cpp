/*
 * Lays a format-2 release out as files on disk, named by content. WriteStaticTree writes the blobs
 * and indexes under their roots, then the release object under the hash of its own bytes, and
 * hands that hash to PointStaticTree. Objects therefore exist before anything names them.
 */
#include "support/static_tree.h"

#include <filesystem>
#include <fstream>

#include "support/release.h"
#include "upgrade/crypto/hashes.h"

namespace qv::test {

namespace {

void WriteObject(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

wire::StaticRelease StaticReleaseOf(const SignedRelease& release) {
  wire::StaticRelease object{release.manifest, SerializeEnvelope(release.envelope), {}};
  // Files and Blocks are matched by position. A format-1 envelope has no Blocks, so at() throws on
  // its first file.
  for (size_t i = 0; i < release.files.size(); ++i)
    object.objects.push_back({release.files[i].first, release.envelope.Blocks.at(i).Root});
  return object;
}

std::string Sha256Hex(const std::string& bytes) {
  return wire::HexOf(Sha256Of(bytes.data(), bytes.size()));
}

std::string WriteStaticTree(const SignedRelease& release, const std::string& dir, bool point) {
  for (size_t i = 0; i < release.files.size(); ++i) {
    const std::string& content = release.files[i].second;
    const SignedBlocks& signedBlocks = release.envelope.Blocks.at(i);
    const std::string hex = wire::HexOf(signedBlocks.Root);
    WriteObject(dir + wire::StaticBlobPath(hex), content);
    // A file below the minimum gets a blob but no index, the same limit at which SignedServer
    // refuses one.
    if (content.size() >= static_cast<size_t>(wire::kMinIndexedSize))
      WriteObject(dir + wire::StaticIndexPath(hex),
                  SerializeBlockIndex(IndexOf(content, signedBlocks.BlockSize, true)));
  }
  const std::string bytes = wire::StaticReleaseBytes(StaticReleaseOf(release));
  const std::string hex = Sha256Hex(bytes);
  WriteObject(dir + wire::StaticReleasePath(hex), bytes);
  // Without the pointer the new objects lie beside the old ones and current still names the
  // earlier release; the returned name lets a test switch later.
  if (point) PointStaticTree(dir, hex);
  return hex;
}

void PointStaticTree(const std::string& dir, const std::string& hex) {
  WriteObject(dir + std::string(wire::kStaticPointerPath), wire::StaticPointerText(hex));
}

}  // namespace qv::test
