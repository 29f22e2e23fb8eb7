/*
 * Builds the manifest as a header line followed by entry lines, and refuses header values that
 * would break it. ManifestText checks nothing itself, so CheckHeader has to pass first.
 */
#include "server/manifest_text.h"

#include "common/wire.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "server/publish_error.h"

namespace qv::server {

int32_t AttributesOf(uint32_t mode) {
  // One write bit for owner, group or others is enough to clear read-only: 0644 & 0222 is 0200,
  // while 0444 & 0222 is 0.
  return (mode & 0222u) == 0 ? faReadOnly | faArchive : faArchive;
}

void CheckHeader(int mode, const std::string& version) {
  if (mode < 0 || mode > 9)
    throw PublishError(Format("mode %d: the mode is one digit, 0 to 9", mode));
  // The length 3 keeps the NUL in the set; without it the string would end before it.
  if (version.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw PublishError(
        "the version holds a line break or NUL, which would end the manifest header");
  if (mode == 1 && version.empty())
    throw PublishError(
        "mode 1 needs a version: with an empty one, a host folder without a version file "
        "would find nothing to update");
}

std::string ManifestText(int mode, const std::string& version,
                         const std::vector<ReleaseEntry>& entries) {
  std::string text = wire::ManifestHeaderLine(mode, version);
  for (const ReleaseEntry& e : entries)
    text += wire::ManifestEntryLine(e.name, e.stamp.size, e.digest, e.attributes);
  return text;
}

}  // namespace qv::server
