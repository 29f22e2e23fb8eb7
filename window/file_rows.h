// The file list's rows from what a check found.
#pragma once

#include <string>
#include <vector>

#include "window/window_view.h"

namespace qv {
struct TPendingFile;
}

namespace qv::window {

/// One row for each of the first count pending files, in order: its name as
/// the server sent it, its size (separator between groups of digits) and
/// "等待更新".
std::vector<FileRow> FileRows(const std::vector<TPendingFile>& pending, int count,
                              const std::string& separator);

}  // namespace qv::window
