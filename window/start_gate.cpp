#include "window/start_gate.h"

#include "platform/folder_lock.h"
#include "platform/input_file.h"
#include "platform/paths.h"

namespace qv::window {

StartGate::StartGate(const std::vector<std::string>& args, const std::string& iniFileName,
                     const std::string& appPath) {
  if (args.empty() && !FileExists(iniFileName)) {
    refusal_ = "配置文件'" + FileNameOf(iniFileName) + "没有找到!'";
    return;
  }
  lock_ = std::make_unique<FolderLock>(appPath);
  // A lock that cannot be taken at all (the folder unreadable) is no
  // second updater: the window opens and fails where it must.
  if (lock_->state() == FolderLock::State::HeldElsewhere)
    refusal_ = "另一个升级程序正在更新此目录!";
}

StartGate::~StartGate() = default;

}  // namespace qv::window
