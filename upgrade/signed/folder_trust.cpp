/*
 * Works out from a folder's key file and accepted-release record whether it takes signed releases,
 * then loads the anchor before the record.
 */
#include "upgrade/signed/folder_trust.h"

#include "platform/input_file.h"
#include "upgrade/signed/sequence_file.h"

namespace qv {

bool LoadFolderTrust(const std::string& folder, FolderTrust& trust, std::string& reason) {
  const std::string keyFile = folder + kKeyFileName;
  const std::string sequenceFile = folder + kSequenceFileName;
  const bool hasKey = FileExists(keyFile);
  trust.Signed = hasKey || PathExists(sequenceFile);
  if (!trust.Signed) return true;
  if (!hasKey)
    reason = std::string(kKeyFileName) + " is missing, but " + kSequenceFileName +
             " shows signed releases were accepted";
  else if (LoadTrustAnchor(keyFile, trust.Anchor, reason))
    ReadSequenceFile(sequenceFile, trust.Accepted, reason);
  // Failure is judged by the text alone, so the caller must pass reason in empty.
  return reason.empty();
}

}  // namespace qv
