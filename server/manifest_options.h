// The command line of quorvane-manifest: DIR [--mode N] [--version TEXT]
// [--large-files] [--name-encoding UTF-8|CP936] [--sign-key KEYFILE
// --sequence N [--valid-days D] [--signature-out FILE] [--static-out DIR]
// [--envelope-format 1|2] [--block-size N]].
#pragma once

#include <string>
#include <vector>

#include "server/release.h"

namespace qv::server {

struct SigningSettings {
  std::string keyFile;  // "" : the manifest is not signed
  uint64_t sequence = 0;
  int validDays = 30;
  std::string signatureOut;  // "" : the envelope goes only into the static tree
  std::string staticOut;     // "" : no static tree is published
};

struct ManifestOptions {
  PublishSettings publish;
  SigningSettings signing;
};

/// Raises UsageError for an unknown option, a bad value, not exactly one
/// DIR, signing options without all of --sign-key, --sequence and a place
/// for the envelope (--signature-out, --static-out or both), an envelope
/// format or block size without signing, a block size with format 1, or
/// --static-out without signing or with format 1 (the tree names every
/// object by its format-2 root).
ManifestOptions ParseManifestOptions(const std::vector<std::string>& args);

const char* ManifestUsage();

}  // namespace qv::server
