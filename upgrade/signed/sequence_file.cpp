/*
 * Stores the last accepted sequence and release hash as one or two text lines, read strictly and
 * replaced in one step.
 */
#include "upgrade/signed/sequence_file.h"

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/int_convert.h"
#include "platform/text_lines.h"
#include "upgrade/crypto/encoding.h"

namespace qv {
namespace {

// Far more than a number and a hash; a bigger file is no file of ours.
constexpr size_t kMaxSequenceFile = 4096;

}  // namespace

bool ReadSequenceFile(const std::string& path, AcceptedRelease& accepted, std::string& reason) {
  // Cleared first and filled only after every check, so a missing or damaged file leaves sequence
  // 0 and no hash.
  accepted = {};
  if (!PathExists(path)) return true;
  InputFile file;
  std::string text;
  // Asking for 4097 bytes lets an oversized file show by its length below.
  if (!file.Open(path) || !file.ReadRest(text, kMaxSequenceFile + 1)) {
    reason = "cannot read " + std::string(kSequenceFileName);
    return false;
  }
  const std::vector<std::string> lines = SplitLines(text);
  // An empty file has no sequence and so counts as damaged, unlike a missing one.
  const auto sequence = lines.empty() ? std::nullopt : TryStrToUInt64(lines[0]);
  FileHash hash{};
  const bool hashOk =
      lines.size() == 1 || (lines.size() == 2 && FromHex(lines[1], hash.data(), hash.size()));
  if (text.size() > kMaxSequenceFile || text.find('\0') != std::string::npos || !sequence ||
      !hashOk) {
    reason = std::string(kSequenceFileName) + " is damaged";
    return false;
  }
  accepted.Sequence = *sequence;
  if (lines.size() == 2) accepted.Release = hash;
  return true;
}

void WriteSequenceFile(IFileSystem& fs, const std::string& path, const AcceptedRelease& accepted) {
  std::string text = std::to_string(accepted.Sequence) + "\r\n";
  if (accepted.Release) text += ToHex(accepted.Release->data(), accepted.Release->size()) + "\r\n";
  WriteFileAtomically(fs, path, text, UnderUmask(0644));
}

}  // namespace qv
