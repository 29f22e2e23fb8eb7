// A signed release written as a static tree, as a vendor's upload leaves it
// on a web server: blobs and hashed indexes by root, the release object by
// its SHA-256, and the pointer, written last.
#pragma once

#include <string>

#include "common/wire.h"
#include "support/signed_release.h"

namespace qv::test {

/// The release object of release (format 2): its manifest, envelope and
/// table of names and roots.
wire::StaticRelease StaticReleaseOf(const SignedRelease& release);
/// Lowercase hex SHA-256 of bytes: the name of a release object.
std::string Sha256Hex(const std::string& bytes);

/// Writes release's objects into the tree at dir (ending with "/"), then,
/// when point is set, the pointer to it; the release object's hex name.
std::string WriteStaticTree(const SignedRelease& release, const std::string& dir,
                            bool point = true);
/// Makes dir's pointer name the release object hex.
void PointStaticTree(const std::string& dir, const std::string& hex);

}  // namespace qv::test
