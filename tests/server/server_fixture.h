// A release folder on disk and an in-process server over it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "server/update_server.h"
#include "support/temp_dir.h"

namespace qv::test {

/// Relative name ("/" between levels) to content.
using Files = std::map<std::string, std::string>;

/// A small release with files at the top and in nested sub-folders.
Files SampleFiles();
/// Writes every file below folder.
void WriteFiles(const TempDir& folder, const Files& files);

/// Quiet, on a free loopback port, with test-sized limits left at defaults.
server::ServerOptions TestOptions(const std::string& root);

/// The manifest name of a relative path: "/" becomes "\".
std::string ManifestName(std::string name);

}  // namespace qv::test
