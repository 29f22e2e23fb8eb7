// The --help texts of the server-side programs; their man pages are made
// from them, so they describe every option.
#pragma once

#include <string>
#include <vector>

namespace qv::server {

const char* ServerHelp();
const char* ManifestHelp();
const char* KeygenHelp();

/// True when any argument is "--help": asking for help wins over every
/// other argument, as a user who is lost would expect.
bool HelpAsked(const std::vector<std::string>& args);

}  // namespace qv::server
