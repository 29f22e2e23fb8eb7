#include "platform/paths.h"

#include <windows.h>

#include <string_view>

#include "platform/path_probe.h"
#include "platform/windows/final_path.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace qv {
namespace {

using win::EnginePath;
using win::SystemPath;

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The path the system finally opens for an existing path, every link and
// junction followed, in engine form; "" when it cannot be told.
std::string FinalPath(const std::string& path) {
  const win::Handle h = win::OpenPath(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  return h.Valid() ? win::FinalPathOfHandle(h.Get()) : std::string();
}

// NTFS compares names without letter case, by its own upper-case table.
bool HasFolderPrefixNoCase(const std::string& folder, const std::string& path) {
  const std::wstring f = win::Wide(folder);
  const std::wstring p = win::Wide(path);
  return p.size() >= f.size() &&
         ::CompareStringOrdinal(f.data(), static_cast<int>(f.size()), p.data(),
                                static_cast<int>(f.size()), TRUE) == CSTR_EQUAL;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

// The names the system takes for a device in any folder, whatever follows
// their first dot.
bool IsDeviceName(std::string_view level) {
  std::string_view stem = level.substr(0, level.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (EqualNoCase(stem, device)) return true;
  for (const char* port : {"COM", "LPT"}) {
    if (stem.size() < 4 || !EqualNoCase(stem.substr(0, 3), port)) continue;
    const std::string_view number = stem.substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})  // ¹ ² ³
      if (number == superscript) return true;
  }
  return false;
}

bool LevelAllowed(std::string_view level) {
  // "." and ".." are resolved by the engine before the system sees a path,
  // as on any system; whether the result stays inside is checked apart.
  if (level == "." || level == "..") return true;
  if (level.empty() || level.back() == '.' || level.back() == ' ') return false;
  return !IsDeviceName(level);
}

}  // namespace

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return {};  // no path is longer
    buf.resize(buf.size() * 2);
  }
  return ResolveLinks(EnginePath(buf));
}

std::string ResolveLinks(const std::string& path) {
  // The deepest existing level decides: every link up to it is followed by
  // the system, and what lies below it does not exist yet.
  bool anyLink = false;
  size_t existing = 0;
  for (size_t pos = 0; pos <= path.size();) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > 0 && path[next - 1] != ':') {  // "C:" alone is the drive's current folder
      const DWORD attributes = ::GetFileAttributesW(SystemPath(path.substr(0, next)).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) break;
      anyLink = anyLink || IsReparsePoint(attributes);
      existing = next;
    }
    pos = next + 1;
  }
  if (!anyLink) return path;
  const std::string resolved = FinalPath(path.substr(0, existing));
  return resolved.empty() ? path : resolved + path.substr(existing);
}

std::optional<std::string> ResolvedFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::nullopt;
  std::string out = FinalPath(path);
  if (out.empty()) return std::nullopt;
  return out;
}

// Joined to the folder, these would name a device, a stream, another drive
// or share, or a file the system would store under a different name.
std::optional<std::string> ListedNameText(const std::string& name) {
  const auto wide = win::FromAnsi(name);
  if (!wide) return std::nullopt;
  return win::Utf8(*wide);
}

bool ListedNameAllowed(const std::string& name) {
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' ||
        c == '?' || c == '*')
      return false;
  }
  const std::string_view all(name);
  size_t pos = 0;
  for (;;) {
    const size_t next = all.find('\\', pos);
    if (!LevelAllowed(all.substr(pos, next == std::string_view::npos ? next : next - pos)))
      return false;
    if (next == std::string_view::npos) return true;
    pos = next + 1;
  }
}

std::string ProgramFileName(const std::string& stem) { return stem + ".exe"; }

LevelKind KindOfLevel(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LevelKind::Missing;
  return IsReparsePoint(attributes) ? LevelKind::Link : LevelKind::Plain;
}

std::string FinalPathOf(const std::string& path) { return FinalPath(path); }

// NTFS compares names by its own upper-case table, which CompareStringOrdinal
// shares.
bool SameName(std::string_view a, std::string_view b) {
  const std::wstring x = win::Wide(a);
  const std::wstring y = win::Wide(b);
  return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

// Without LCMAP_LINGUISTIC_CASING the mapping is the file system's.
std::string FoldedName(std::string_view name) {
  const std::wstring wide = win::Wide(name);
  if (wide.empty()) return {};
  std::wstring upper(wide.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                static_cast<int>(wide.size()), upper.data(),
                                static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n <= 0) return std::string(name);
  upper.resize(static_cast<size_t>(n));
  return win::Utf8(upper);
}

bool NamesHaveAliases() { return true; }

// NTFS names ignore letter case.
bool SameFolderPrefix(const std::string& folder, const std::string& path) {
  return HasFolderPrefixNoCase(folder, path);
}

}  // namespace qv
