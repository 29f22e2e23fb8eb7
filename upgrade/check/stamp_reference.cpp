#include "upgrade/check/stamp_reference.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/file_system.h"

namespace qv {

std::optional<FileIdentity> TakeStampReference(IFileSystem& fs, const std::string& folder) {
  const std::string marker = folder + kStampMarkerName;
  // A leftover of a check that was killed, or a link planted there.
  if (fs.KindOf(marker) != EntryKind::None) fs.DeleteFile(marker);
  std::optional<FileIdentity> stamped;
  bool made = false;
  try {
    auto file = fs.CreateFile(marker, folder);
    made = true;
    file->Close();
    stamped = LStatIdentity(marker);
  } catch (const Exception&) {
    // A folder that cannot be written is still checked; nothing new is remembered.
    stamped.reset();
  }
  if (made) fs.DeleteFile(marker);
  if (!stamped || !stamped->Regular) return std::nullopt;
  return stamped;
}

bool StampedBefore(const FileIdentity& file, const FileIdentity& reference) {
  // A file system stamps a change with its own clock cut to its own step (a
  // nanosecond, a tick, a whole second, FAT's two seconds), and its stamps
  // never run backwards. Whatever the step, a stamp below the reference's
  // means the change came before the reference was made, and every change
  // after it is stamped at least the reference's time, unlike the recorded
  // one. Equal stamps prove nothing. Another device may keep another clock
  // or step, so it proves nothing either.
  const int64_t at = std::min(reference.ModifiedNs, reference.ChangedNs);
  return file.Device == reference.Device && file.ModifiedNs < at && file.ChangedNs < at;
}

}  // namespace qv
