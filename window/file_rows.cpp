/*
 * Turns pending files into display rows, all starting as waiting.
 */
#include "window/file_rows.h"

#include "common/qv_file_object.h"
#include "upgrade/release/pending_file.h"
#include "window/size_text.h"
#include "window/texts.h"

namespace qv::window {

std::vector<FileRow> FileRows(const std::vector<TPendingFile>& pending, int count,
                              const std::string& separator) {
  std::vector<FileRow> rows;
  // The signed comparison makes a negative count give no rows; a count beyond the list stops at
  // its end.
  for (size_t i = 0; i < pending.size() && static_cast<int64_t>(i) < count; ++i) {
    const TQVFileObject& entry = *pending[i].Object;
    rows.push_back({entry.FileName, SizeText(entry.FileSize, separator), kWaiting});
  }
  return rows;
}

}  // namespace qv::window
