// Starting another program without a shell and without waiting for it.
#pragma once

#include <string>
#include <vector>

namespace qv {

/// Starts program (a path, or a name looked up in PATH) with args, in a
/// session of its own, with default signal handling, standard input and
/// output on /dev/null (so a pipe that reads our output is not held open),
/// and no descriptor of ours. False when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args);

/// True for a regular file this process may execute.
bool IsExecutableFile(const std::string& path);

/// Opens path as the desktop does a double-click, not waiting for it: a
/// program is started with no arguments, anything else goes to the program
/// the system has for it. False when nothing could be started.
bool OpenWithShell(const std::string& path);

}  // namespace qv
