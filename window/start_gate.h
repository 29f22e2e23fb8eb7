// Whether the window may open at all: a settings file or arguments, and the
// program folder to itself (the console takes the same lock).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv {
class FolderLock;
}

namespace qv::window {

class StartGate {
 public:
  /// Caption of the refusal's error box.
  static constexpr const char* kCaption = "错误:";

  /// Decides, and holds the folder's lock from then on when it was free.
  /// args are the program's arguments without the program path.
  StartGate(const std::vector<std::string>& args, const std::string& iniFileName,
            const std::string& appPath);
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  /// The error box's text when the window must not open; empty when it may.
  const std::string& Refusal() const { return refusal_; }

 private:
  std::unique_ptr<FolderLock> lock_;
  std::string refusal_;
};

}  // namespace qv::window
