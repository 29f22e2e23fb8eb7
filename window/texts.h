// The fixed texts of the window, the same in every front end.
#pragma once

namespace qv::window {

inline constexpr const char* kChecking = "正在检测更新...";
inline constexpr const char* kUpToDate = "已经是最新版本";
/// With the count in place of %d.
inline constexpr const char* kUpdatesFound = "检测到%d项更新.";
inline constexpr const char* kClose = "关闭";
inline constexpr const char* kStart = "开始更新";
inline constexpr const char* kWaiting = "等待更新";
inline constexpr const char* kUpdating = "正在更新";
inline constexpr const char* kUpdated = "更新完成";

}  // namespace qv::window
