/*
 * Reads the final path of an open handle, and compares it with the final path of a folder plus the
 * remaining names, so that links within the folder's own path cancel out and a link below it shows
 * as a mismatch.
 */
#include "platform/windows/final_path.h"

#include <string_view>

#include "platform/paths.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace qv::win {

std::string FinalPathOfHandle(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small, the result is the needed size with the terminator, not a length.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  // A share comes back as "\\?\UNC\server\share".
  if (std::wstring_view(buf).substr(0, 8) == L"\\\\?\\UNC\\") buf.replace(0, 8, L"\\\\");
  return EnginePath(buf);
}

bool HandleIsAt(HANDLE h, const std::string& path, const std::string& base) {
  const std::string folder = base.empty() ? FolderOf(path) : base;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  const Handle parent = OpenPath(folder.empty() ? "." : folder, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (!parent.Valid()) return false;
  const std::string folderFinal = FinalPathOfHandle(parent.Get());
  const std::string final = FinalPathOfHandle(h);
  if (folderFinal.empty() || final.empty()) return false;
  // With base "data/" resolving to "D:/real", path "data/sub/a.txt" gives "D:/real/sub/a.txt"; if
  // sub is a link, h resolves elsewhere.
  const std::wstring expected = Wide(WithSlash(folderFinal) + path.substr(folder.size()));
  const std::wstring got = Wide(final);
  return ::CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), got.data(),
                                static_cast<int>(got.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace qv::win
