// Opening the file behind a manifest entry for sending, only while it is
// still the file the entry describes.
#pragma once

#include <string>

#include "server/release_entry.h"
#include "server/unique_fd.h"

namespace qv::server {

/// The text a refused get-file carries when the file no longer matches.
inline constexpr const char* kFileChanged = "file changed, republish";
/// The text a get-file of a file its 32-bit size field cannot carry gets.
inline constexpr const char* kFileTooLarge =
    "file of 2 GiB or more: this updater must ask with range requests";

/// Opens entry.path; on success fd holds the file, whose stamp (size,
/// modification time, identity) equals the entry's. Otherwise returns the
/// refusal text for the updater's user.
std::string OpenListedFile(const ReleaseEntry& entry, UniqueFd& fd);

}  // namespace qv::server
