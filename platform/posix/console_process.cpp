/*
 * Ignores SIGPIPE, so writing to a closed pipe returns an error instead of ending the process.
 */
#include "platform/console_process.h"

#include <csignal>

namespace qv {

void PrepareConsoleProcess() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace qv
