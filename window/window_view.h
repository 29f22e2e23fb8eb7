// What the update flow asks of a window: each front end (Qt, Win32)
// implements it with its own controls. Texts are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace qv::window {

/// A text for a one-line label: line is what to show (the window elides it
/// to fit), whole is the text as it came, for a tooltip when line is not
/// shown as it is.
struct DisplayText {
  std::string line;
  std::string whole;
};

/// One row of the file list.
struct FileRow {
  std::string name;
  std::string size;
  std::string status;
};

class IWindowView {
 public:
  virtual ~IWindowView() = default;

  virtual void SetCaption(const std::string& caption) = 0;
  /// The status line above the list.
  virtual void SetInfo(const DisplayText& text) = 0;
  virtual void SetButton(const std::string& text, bool enabled) = 0;
  /// Replaces every row of the list.
  virtual void SetRows(const std::vector<FileRow>& rows) = 0;
  /// row is always one of the rows last set.
  virtual void SetRowStatus(int row, const std::string& status) = 0;
  virtual void SelectRow(int row) = 0;
  virtual void ScrollToRow(int row) = 0;
  virtual void SetCurrentFile(const DisplayText& name) = 0;
  /// 0 to 100.
  virtual void SetProgress(int percent) = 0;
  /// The platform's error box; returns once it has been closed.
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  /// Closes the window; the program ends once the window is gone.
  virtual void Close() = 0;
  /// Starts each AutoRunApps entry, relative to appPath, without waiting.
  virtual void StartAutoRunApps(const std::string& appPath,
                                const std::vector<std::string>& entries) = 0;
};

}  // namespace qv::window
