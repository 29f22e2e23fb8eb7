// What a program folder's own files say about signed releases: a key file
// makes every release signed, and so does a record of signed releases
// accepted before, so a folder never falls back to unsigned.
#pragma once

#include <string>

#include "upgrade/signed/signature.h"

namespace qv {

struct FolderTrust {
  bool Signed = false;
  TrustAnchor Anchor;
  AcceptedRelease Accepted;
};

/// Reads the key file and the accepted record in folder (ending with "/").
/// False, with a short reason, when a folder that is, or has been, signed
/// cannot check; Accepted is left as it was in an unsigned folder.
bool LoadFolderTrust(const std::string& folder, FolderTrust& trust, std::string& reason);

}  // namespace qv
