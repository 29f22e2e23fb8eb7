// A fresh folder for one test on any system, removed with its content; its
// path is UTF-8 with "/" between levels, as the engine's paths are.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace qv::test {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path dir = base / ("qvscratch." + std::to_string(seed()));
      std::error_code ec;
      if (std::filesystem::create_directory(dir, ec)) {  // fails on a name already there
        const std::u8string text = dir.generic_u8string();
        path_ = std::string(text.begin(), text.end()) + "/";
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Native(path_), ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  /// The folder, ending with "/".
  const std::string& Path() const { return path_; }

  /// Writes content to the relative name, making its folders; the full path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path full = Native(path_ + name);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    return path_ + name;
  }

  static std::filesystem::path Native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }

 private:
  std::string path_;
};

}  // namespace qv::test
