/*
 * Gives each test its own folder under the system's temporary one and deletes it with the object.
 * Paths are held as UTF-8 strings with "/" between levels; FsPath and Utf8Path convert them
 * wherever the standard library is called.
 */
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qv::test {

TempDir::TempDir() {
  // create_directory fails on a name already there, so a folder is never shared.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / ("qvtest." + std::to_string(random() % 1000000000));
    std::error_code ec;
    // Returns false both for a name already taken and for an error, so an unwritable base folder
    // also uses up the 100 tries and ends in the throw below.
    if (std::filesystem::create_directory(dir, ec)) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
      // "/" between levels on every system, as the engine's paths have it.
      path_ = Utf8Path(dir) + "/";
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failure without throwing the filesystem error, which would
  // end the program from a destructor.
  std::filesystem::remove_all(FsPath(path_), ec);
}

std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::filesystem::path full = FsPath(path_ + name);
  std::filesystem::create_directories(full.parent_path());
  // Binary mode keeps "\r\n" and "\n" as given on every system, so sizes and hashes match the
  // content.
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return Utf8Path(full);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  // Tells a file that can't be opened from an empty one, which gives "".
  if (!in) return "<missing>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qv::test
