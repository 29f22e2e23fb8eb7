// The program's own location and the checks that keep paths inside a folder.
// Paths are UTF-8 with "/" between levels on every system (a Windows path is
// "C:/dir/file"); the system's own form is made only at its API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

/// Full path of the running executable with every symbolic link resolved,
/// so a link to the program works on the folder of the real file.
std::string ExecutablePath();

/// path with every symbolic link along it followed to the file it finally
/// names (which need not exist yet); path itself when nothing is a link.
std::string ResolveLinks(const std::string& path);

/// The folder path names as the system resolves it: absolute, every link
/// along it followed, "." and ".." gone; nothing when it names no folder.
std::optional<std::string> ResolvedFolder(const std::string& path);

/// The file name a program called stem has here ("stem.exe" on Windows).
std::string ProgramFileName(const std::string& stem);

/// Everything up to and including the last "/"; "" for a bare file name.
std::string FolderOf(const std::string& path);

/// The part of path after its last "/".
std::string FileNameOf(const std::string& path);

/// path with "." and ".." components resolved lexically and repeated "/"
/// folded; "" when ".." climbs above the root.
std::string NormalizePath(const std::string& path);

/// True when path, once lexically normalised, lies inside folder (which ends
/// with "/") and no symbolic link on disk along it leads outside folder.
bool PathStaysInside(const std::string& folder, const std::string& path);

/// The text a listed name's local path is made from: the bytes themselves
/// on Linux, whose names are bytes; on Windows their ANSI code page reading
/// in UTF-8, or nothing when they are no text of that code page (such a
/// name is never touched). Requests keep the bytes as listed.
std::optional<std::string> ListedNameText(const std::string& name);

/// Whether a name a manifest lists (levels joined by "\\") may be touched
/// on this system at all: Windows refuses its device names, streams, drive
/// letters and the like, which no folder check could see once joined.
bool ListedNameAllowed(const std::string& name);

/// Whether two names (UTF-8) are one name as this system compares names:
/// byte for byte on Linux, without letter case on Windows.
bool SameName(std::string_view a, std::string_view b);

/// A name as this system compares names, for keys: itself on Linux, its
/// upper case by the file system's rules on Windows.
std::string FoldedName(std::string_view name);

/// Whether one file answers to names other than its own here (Windows:
/// any letter case, an 8.3 short name), so two listed names are compared
/// by the file they reach too.
bool NamesHaveAliases();

/// True when path starts with folder, byte for byte.
bool HasFolderPrefix(const std::string& folder, const std::string& path);

/// s with one "/" at its end.
std::string WithSlash(std::string s);

/// PathStaysInside for many paths below one folder, which is resolved once.
class FolderBounds {
 public:
  explicit FolderBounds(const std::string& folder);
  /// As PathStaysInside(folder, path). linkFree, when given, is set to true
  /// only for a path inside the folder with no symbolic link at any level
  /// below the folder, the file itself included.
  bool Contains(const std::string& path, bool* linkFree = nullptr) const;
  /// The part of a normalised path inside the folder below the folder.
  std::string NameOf(const std::string& path) const;

 private:
  std::string base_;
  std::string realBase_;
};

}  // namespace qv
